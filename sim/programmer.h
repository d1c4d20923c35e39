#pragma once

// The flash programmer running in the router's RAM: the streaming download protocol (framed) and
// the maker's checksummed raw block transfers, writing into the flash model of RouterState.

#include <array>
#include <span>
#include <string>

#include "sim/state.h"

namespace velto::sim {

class Programmer {
 public:
  Programmer(RouterState& state, FaultBook& faults) : s_(state), faults_(faults) {}

  Outcome Handle(const Bytes& request);
  static Outcome Error(std::uint32_t code, std::string name);

  // While a raw block is expected, bytes go to FeedRaw instead of the deframer.
  bool WantsRaw() const { return raw_expected_ > 0; }
  // Takes what it can of bytes; returns the count consumed and fills out when a block ended.
  std::size_t FeedRaw(std::span<const std::uint8_t> bytes, std::vector<Outcome>& out);
  // Delay the router should make before answering a finished block (slow flash), unscaled ms.
  std::uint32_t TakeBlockDelay() {
    const auto d = block_delay_ms_;
    block_delay_ms_ = 0;
    return d;
  }

 private:
  enum class Transfer { kNone, kChecksum, kCrc };
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
  Outcome StartTransfer(Transfer kind, std::uint32_t length, const std::string& name);
  Outcome ReadyReport();
  Outcome FinishBlock();
  // Puts the partition back as it was before the current block began.
  void UndoBlock();

  RouterState& s_;
  FaultBook& faults_;
  bool hello_ = false;
  std::string partition_;
  bool image_open_ = false;

  Transfer transfer_ = Transfer::kNone;
  std::uint64_t transfer_length_ = 0;
  std::uint64_t transfer_offset_ = 0;  // where the current block starts
  std::uint64_t image_bytes_ = 0;      // raw bytes received for the open image
  // A block's data goes straight into the partition as it arrives, so the line is never waiting
  // on a copy of a whole block; a rejected block is undone from what it overwrote.
  std::size_t raw_expected_ = 0;  // data and check bytes of the current block
  std::size_t block_data_ = 0;    // data bytes of the current block
  std::size_t received_ = 0;      // data bytes of it received so far
  std::array<std::uint8_t, 4> tail_{};
  std::size_t tail_size_ = 0;
  std::uint16_t crc_ = 0;     // running register over the block (CRC transfers)
  std::uint32_t sum_ = 0;     // running sum over the block (checksummed transfers)
  std::size_t old_size_ = 0;  // partition size before the block
  Bytes overwritten_;         // partition bytes the block replaces
  bool was_reflashed_ = false;
  std::uint32_t block_delay_ms_ = 0;
};

}  // namespace velto::sim
