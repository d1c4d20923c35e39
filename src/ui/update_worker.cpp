// The update worker: from the press of Update to the final result, on the update road.
#include "ui/router_workers.h"

namespace velto::ui {

RouterWorkers::RouterWorkers(WorkerParts parts, engine::DownloadRequest request)
    : parts_(std::move(parts)), request_(std::move(request)) {}

RouterWorkers::~RouterWorkers() {
  stop_detection_ = true;
  stop_update_ = true;
  JoinDetection();
  if (update_.joinable()) update_.join();
}

void RouterWorkers::StartUpdate() {
  if (update_.joinable()) return;  // one update per program run
  update_running_ = true;
  road_ = std::make_unique<update::RouterUpdate>(
      update::RoadParts{parts_.engine, parts_.discovery, parts_.installers, parts_.clock,
                        parts_.sink, parts_.archive_root, parts_.restore_policy, parts_.port_name,
                        parts_.read_version_after},
      stop_update_);
  update_ = std::thread([this] { UpdateWorker(); });
}

update::Outcome RouterWorkers::JoinUpdate() {
  if (update_.joinable()) update_.join();
  return outcome_;
}

bool RouterWorkers::RequestUpdateStop() {
  stop_update_ = true;
  return !update_finished_ && road_ != nullptr ? road_->StopAllowed() : true;
}

engine::DownloadRequest RouterWorkers::request() const {
  // Once the update has begun the road owns the request; detection wrote this one before.
  if (update_finished_ && road_ != nullptr) return road_->request();
  return request_;
}

void RouterWorkers::ReleaseRouter() {
  if (update_running_ || request_.port == 0) return;
  if (parts_.engine.OpenChannelPort(request_.channel, request_.port)) {
    parts_.engine.AfterDownload(request_);
  }
}

void RouterWorkers::Send(engine::NotifyKind kind, std::int32_t value, const std::string& text) {
  if (parts_.sink == nullptr) return;
  engine::Notification n;
  n.kind = kind;
  n.channel = request_.channel;
  n.value = value;
  n.text = text;
  parts_.sink->Notify(n);
}

void RouterWorkers::UpdateWorker() {
  update_running_ = true;
  stop_detection_ = true;
  // The detection thread writes the request's port and the texts: it must have ended before
  // this thread reads them.
  JoinDetection();
  // Routers updated side by side share the engine and its policy: it is set before their
  // threads start and only read here.
  const engine::RestorePolicy& policy = parts_.engine.restore_policy();
  if (policy.other_router != parts_.restore_policy.other_router ||
      policy.unidentified_router != parts_.restore_policy.unidentified_router) {
    parts_.engine.SetRestorePolicy(parts_.restore_policy);
  }
  const update::Outcome outcome =
      road_->Run(request_, Sighting(), [this] { update_running_ = false; });
  outcome_ = outcome;
  update_running_ = false;
  update_finished_ = true;
  Send(engine::NotifyKind::kResult, update::ResultCode(outcome), {});
}

}  // namespace velto::ui
