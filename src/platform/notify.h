#pragma once

// The one road by which the engine and the workers report to whoever shows them: a small sink
// interface, called synchronously on the sender's thread (the record lives only for the call).
// It sits at the platform seam because the Windows dialog's sink (win32/message_sink.h) is a
// platform part.

#include <cstdint>
#include <string>

namespace velto::platform {

enum class NotifyKind : std::int32_t {
  kProgress = 0,      // integer: percent
  kHint = 1,          // text; log_only tells whether it is only for the log
  kTrace = 3,         // text, for the log
  kVersionLabel = 7,  // text: the router's version, from the detection worker
  kPortLabel = 8,     // text: the router's port, from the detection worker
  kResult = 9,        // integer: the update's final result code
};

struct Notification {
  NotifyKind kind = NotifyKind::kTrace;
  std::int32_t channel = 0;
  std::int32_t value = 0;  // integer kinds
  std::string text;        // text kinds (UTF-8)
  // Hint keys the engine looked up, so that a front end can show its own text for them; empty
  // for literal texts and for the other kinds.
  std::string key;
  bool log_only = false;  // engine hints always carry it
};

class NotifySink {
 public:
  virtual ~NotifySink() = default;
  virtual void Notify(const Notification& notification) = 0;
};

// A sink that drops everything (the engine before anyone listens).
class NullSink final : public NotifySink {
 public:
  void Notify(const Notification&) override {}
};

}  // namespace velto::platform
