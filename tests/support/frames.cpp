#include "support/frames.h"

#include "link/hdlc.h"

namespace velto::testing {

Bytes DiagFrame(const Bytes& payload) {
  return link::EncodeFrame(payload, false);
}

Bytes FlaggedFrame(const Bytes& payload) {
  return link::EncodeFrame(payload, true);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace velto::testing
