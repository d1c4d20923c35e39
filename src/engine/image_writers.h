#pragma once

// The image writers of the streaming download, one file each: what they share.

#include <cstdint>
#include <functional>
#include <string>

#include "config/download_config.h"
#include "engine/download_service.h"
#include "engine/image_file.h"
#include "engine/streaming_math.h"

namespace velto::engine::writers {

// One image being written: the engine, the file-list entry, the channel and the progress state
// of the whole run.
struct ImageJob {
  CDownloadService& engine;
  const config::DownloadFileEntry& entry;
  int channel = 0;
  int base = 0;
  std::uint64_t& bytes_done;
  std::uint64_t total = 0;
  bool flash_state = false;

  CPacket& link() const { return engine.packet(channel); }
  std::string name() const { return FileNameOf(entry.path); }
  void Hint(const std::string& text) const { engine.SendHint(channel, text); }
  // A keyed hint whose text is the key's own.
  void HintKey(const std::string& key) const {
    engine.SendKeyedHint(channel, key, engine.KeyText(key));
  }
  // The step failed: its key as a hint, and the link's reason recorded with it.
  void FailKey(const std::string& key) const {
    engine.Fail(channel, engine.LinkFailure(channel, key), FailNotice::kKeyedHint);
  }
  void Progress(int value) const { engine.SendProgress(channel, value); }
};

// Opens the entry's file and checks it is still the size the package listed: an image that
// changed since the configuration was read is not the one the package describes. Reports why not
// with a hint; `open_failure_hint` is sent when the file cannot be opened at all (none if empty).
bool OpenImage(const ImageJob& job, ImageFile& file, const std::string& open_failure_hint = {});

// The file's share of the progress bar; bytes_done moves on by its listed size.
ProgressSpan TakeProgressShare(const ImageJob& job, std::uint64_t divisor, bool round_up = false);

// Waits until the programmer has acknowledged every byte up to `last_address`: each poll reads one
// reply frame; 100 polls in a row without an acknowledgement fail. `on_ack` sees every address.
bool WaitBlockAcknowledged(const ImageJob& job, std::uint64_t last_address,
                           const std::function<void(std::uint32_t)>& on_ack = {});

// The failure hint of a block whose acknowledgements stopped coming.
void HintAddressesMissing(const ImageJob& job);

// Closes the image with the programmer (partition.bin is left open, as the programmer expects)
// and, for the application boot loader, waits for the programmer's verdict on it.
bool FinishRawImage(const ImageJob& job, bool wait_flash_log);

bool WriteChecksum(const ImageJob& job);
bool WriteNormal(const ImageJob& job);
bool WriteStreamAsy(const ImageJob& job);
bool WriteHighSpeedMdm(const ImageJob& job);

}  // namespace velto::engine::writers
