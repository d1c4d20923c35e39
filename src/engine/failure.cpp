/*
 * Maps each Cause to the fixed lower-case word used for JSON and logs.
 */
#include "engine/failure.h"

namespace velto::engine {

// kInternal has no word of its own: it, and any value outside the listed enumerators, leaves the
// switch and gets "internal".
const char* CauseName(Cause cause) {
  switch (cause) {
    case Cause::kGone:
      return "gone";
    case Cause::kTimeout:
      return "timeout";
    case Cause::kGarbled:
      return "garbled";
    case Cause::kRefused:
      return "refused";
    case Cause::kStopped:
      return "stopped";
    case Cause::kPackage:
      return "package";
    case Cause::kNoFit:
      return "no-fit";
    case Cause::kIdentity:
      return "identity";
    case Cause::kStorage:
      return "storage";
    case Cause::kState:
      return "state";
    case Cause::kInternal:
      break;
  }
  return "internal";
}

}  // namespace velto::engine
