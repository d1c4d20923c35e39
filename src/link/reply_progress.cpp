#include "link/reply_progress.h"

#include "link/hdlc.h"

namespace velto::link {

void ReplyProgress::Feed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  bool closed_last = false;
  for (auto rest = bytes; !rest.empty();) {
    std::size_t used = 0;
    const auto frame = deframer_.Next(rest, used);
    rest = rest.subspan(used);
    closed_last = frame.has_value();
    if (frame && frame->good()) framed_ = true;
  }
  // A flag that closed no frame only separates: it opens the next one.
  opening_flag_ = bytes.back() == kFlag && !closed_last;
}

}  // namespace velto::link
