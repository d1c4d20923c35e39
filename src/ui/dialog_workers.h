#pragma once

// How the dialog reaches the two worker threads and the router on closing. The workers implement
// it; until they exist, IdleWorkers stands in (no detection runs, so Update never becomes
// available).

namespace velto::ui {

class DialogWorkers {
 public:
  virtual ~DialogWorkers() = default;

  // Starts the detection worker on its own thread.
  virtual void StartDetection() = 0;
  // Asks the detection worker to end; returns at once.
  virtual void StopDetection() = 0;
  virtual bool DetectionRunning() const = 0;

  // Marks an update as running (the dialog then refuses to close); the update worker clears it.
  virtual void SetUpdateRunning() = 0;
  virtual bool UpdateRunning() const = 0;
  // Starts the update worker on its own thread.
  virtual void StartUpdate() = 0;

  // On closing, on the window thread: reopen the router's port and, when it opens, take the
  // router out of the update's modes.
  virtual void ReleaseRouter() = 0;
};

class IdleWorkers final : public DialogWorkers {
 public:
  void StartDetection() override {}
  void StopDetection() override {}
  bool DetectionRunning() const override { return false; }
  void SetUpdateRunning() override { update_running_ = true; }
  bool UpdateRunning() const override { return update_running_; }
  void StartUpdate() override {}
  void ReleaseRouter() override {}

 private:
  bool update_running_ = false;
};

}  // namespace velto::ui
