#pragma once

// A notification sink that keeps every record in order, for tests. Safe to call from the
// engine's and the workers' threads at once.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/notify.h"

namespace velto::testing {

class NotificationRecorder final : public engine::NotifySink {
 public:
  // What the tool says it waits for is kept apart (waits()): it comes from the tool's waits, not
  // from the steps whose sequences the tests compare.
  void Notify(const engine::Notification& notification) override {
    std::lock_guard lock(mu_);
    (notification.key == std::string_view(kWaitKey) ? waits_ : records_).push_back(notification);
  }
  std::vector<engine::Notification> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

  std::vector<engine::Notification> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    records_.clear();
    waits_.clear();
  }

  // One line per record, for comparing whole sequences:
  //   "progress 0 21", "hint 0 [log] ID_HINT_START: text", "trace 0 text", "result 0 -1".
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& n : records()) out.push_back(Describe(n));
    return out;
  }
  // The texts of one kind, in order.
  std::vector<std::string> Texts(engine::NotifyKind kind) const {
    std::vector<std::string> out;
    for (const auto& n : records()) {
      if (n.kind == kind) out.push_back(n.text);
    }
    return out;
  }
  // The hint and trace keys, in order (literal texts have none).
  std::vector<std::string> Keys() const {
    std::vector<std::string> out;
    for (const auto& n : records()) {
      if (!n.key.empty()) out.push_back(n.key);
    }
    return out;
  }
  bool HasTrace(const std::string& text) const {
    const auto t = Texts(engine::NotifyKind::kTrace);
    return std::find(t.begin(), t.end(), text) != t.end();
  }

  static std::string Describe(const engine::Notification& n) {
    using engine::NotifyKind;
    const std::string channel = " " + std::to_string(n.channel) + " ";
    const std::string keyed = (n.log_only ? "[log] " : "") + (n.key.empty() ? "" : n.key + ": ");
    switch (n.kind) {
      case NotifyKind::kProgress:
        return "progress" + channel + std::to_string(n.value);
      case NotifyKind::kResult:
        return "result" + channel + std::to_string(n.value);
      case NotifyKind::kHint:
        return "hint" + channel + keyed + n.text;
      case NotifyKind::kTrace:
        return "trace" + channel + keyed + n.text;
      case NotifyKind::kVersionLabel:
        return "version" + channel + n.text;
      case NotifyKind::kPortLabel:
        return "port" + channel + n.text;
    }
    return "kind " + std::to_string(static_cast<int>(n.kind)) + channel + n.text;
  }

 private:
  mutable std::mutex mu_;
  std::vector<engine::Notification> records_;
  std::vector<engine::Notification> waits_;
  // The engine's key for them (engine/router_waits.h).
  static constexpr const char* kWaitKey = "ID_HINT_WAITROUTER";
};

}  // namespace velto::testing
