#pragma once

// The router's boot ROM downloaders: the DMSS download protocol (framed) and the Sahara
// protocol (raw packets). Both take a flash programmer into a RAM model and start it.

#include <span>
#include <vector>

#include "sim/state.h"

namespace velto::sim {

class DmssLoader {
 public:
  Outcome Handle(const Bytes& request);
  static Outcome Nak(std::uint16_t reason, std::string name);
  std::size_t ram_bytes() const { return ram_bytes_; }

 private:
  struct Segment {
    std::uint32_t address;
    Bytes data;
  };
  std::vector<Segment> ram_;
  std::size_t ram_bytes_ = 0;
};

class SaharaRom {
 public:
  // `mode`: what the hello announces; `image_id`: the image the read requests name.
  SaharaRom(std::uint32_t mode, std::uint32_t image_id) : mode_(mode), image_id_(image_id) {}
  // What the ROM sends unasked when its port appears.
  Outcome Hello();
  // Bytes from the host; the ROM answers when a whole packet (or the data it asked for) is in.
  std::vector<Outcome> Feed(std::span<const std::uint8_t> bytes);
  std::size_t received() const { return image_.size(); }

 private:
  enum class Phase { kAwaitHelloResponse, kAwaitData, kAwaitDone, kFinished };
  Outcome RequestNext();
  std::uint64_t ImageSize() const;

  std::uint32_t mode_;
  Phase phase_ = Phase::kAwaitHelloResponse;
  Bytes pending_;
  Bytes image_;
  std::uint32_t asked_ = 0;
  std::uint32_t image_id_;
};

}  // namespace velto::sim
