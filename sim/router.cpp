/*
 * Runs one simulated router on its own thread. Start prepares the device directory and the web
 * server, makes the router appear in its start mode and spawns Run. Run holds mu_ except while
 * sleeping or polling: it watches the programs log, brings back a router that is due to reappear,
 * prints deferred output and reads the port into OnBytes. OnBytes sends the bytes to the Sahara
 * ROM, to the programmer's raw input or to the deframer, whose frames reach OnFrame and then the
 * handler of the current mode. Replies go out through Emit. Mode changes run through Transition,
 * Leave (drop the port and schedule a return) and Appear (new handlers and a new pseudo-terminal).
 * Public accessors take mu_, and private helpers expect it held.
 */
#include "sim/router.h"

#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velto::sim {
namespace {

// Entries past this cap are only counted in log_dropped_, though the log file still gets every
// line.
constexpr std::size_t kLogLimit = 200000;
// Each log entry keeps at most this many bytes as hex.
constexpr std::size_t kLogHexBytes = 48;
// After the last reply and before the port vanishes: the host's poll needs a moment to take
// the reply off the line. Mechanics, not a device delay, so not scaled.
constexpr int kLeaveGraceMs = 100;
// Bounds the reads done for one poll, so timers, the programs log and stop_ are still looked at
// during a steady stream.
constexpr int kReadsPerPoll = 64;

// The whole variable must be a positive finite number. "0.5" halves every scaled delay, while
// "0.5x", "0" or an unset variable gives 1.0.
double ScaleFromEnvironment() {
  const char* text = std::getenv("VELTO_TIME_SCALE");
  if (!text) return 1.0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  return (end != text && *end == 0 && std::isfinite(v) && v > 0) ? v : 1.0;
}

// Any mode other than normal and programmer gets the boot loader's port name.
std::string FriendlyName(Mode mode, int number, const SimConfig& cfg) {
  const std::string com = " (COM" + std::to_string(number) + ")";
  if (mode == Mode::kNormal) return "Mobile WiFi Diagnostics Interface" + com;
  if (mode == Mode::kProgrammer) return cfg.programmer_port_name + com;
  return "HS-USB QDLoader 9008" + com;
}

}  // namespace

// location_ is empty for an unplaced router and defaults to "1-" plus the DIAG port, so diag_port
// 7 gives "1-7". The web body callback takes mu_ itself because it reads state_.
Router::Router(SimConfig cfg, std::string device_dir)
    : cfg_(std::move(cfg)),
      location_(cfg_.unplaced           ? std::string()
                : cfg_.location.empty() ? "1-" + std::to_string(cfg_.diag_port)
                                        : cfg_.location),
      scale_(ScaleFromEnvironment()),
      dir_(std::move(device_dir)),
      state_(cfg_),
      faults_(cfg_.faults),
      deframer_([this](const ReceivedFrame& f) { OnFrame(f); },
                [this](const std::string& v) { AddViolation(v); }),
      drivers_installed_(cfg_.drivers_installed),
      web_([this] {
        std::lock_guard lock(mu_);
        return state_.WebBody();
      }) {}

Router::~Router() {
  Stop();
}

std::uint64_t Router::NowMs() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start_)
                                        .count());
}

// Returns 0 when pacing is off. Otherwise ms times scale times slowness (at least 1), rounded: 500
// ms with scale 0.5 and slowness 3 gives 750.
std::uint32_t Router::Scaled(std::uint32_t ms) const {
  if (!cfg_.pacing) return 0;
  return static_cast<std::uint32_t>(
      std::lround(ms * scale_ * std::max<std::uint32_t>(1, cfg_.slowness)));
}

// start_ is set first so that every NowMs stamp, including the first History entry, is measured
// from here.
bool Router::Start(std::string& error) {
  start_ = std::chrono::steady_clock::now();
  if (!dir_.Prepare(error)) return false;
  {
    std::error_code ec;
    // Lines already in the programs log are skipped, so only programs run from now on are acted
    // on.
    programs_seen_ = std::filesystem::file_size(dir_.programs_log(), ec);
    if (ec) programs_seen_ = 0;
  }
  if (!web_.Start(error)) return false;
  if (!dir_.WriteGateway(web_.address())) {
    error = "cannot write the gateway file";
    return false;
  }
  {
    std::lock_guard lock(mu_);
    if (cfg_.start_mode == Mode::kStorage) {
      mode_ = Mode::kStorage;
      disk_present_ = dir_.AddDisk("USB Flash Disk");
      History("mode", "storage");
    } else {
      Appear(cfg_.start_mode);
    }
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The thread is joined before the ports and the directory are torn down, so Run never touches a
// port that has been released.
void Router::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  web_.Stop();
  std::lock_guard lock(mu_);
  if (log_file_.is_open()) log_file_.flush();
  port_.reset();
  ui_port_.reset();
  dir_.Clear();
}

// Faults and any pending transition are dropped. Leave then sleeps its grace period while holding
// mu_.
void Router::Replug(Mode mode) {
  std::lock_guard lock(mu_);
  faults_.Clear();
  pending_next_.reset();
  History("replug", ModeName(mode));
  entered_by_switch_ = false;
  Leave(mode, cfg_.reenumerate_ms);
}

void Router::DisarmFaults() {
  std::lock_guard lock(mu_);
  faults_.Clear();
}

void Router::ArmFault(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.Add(std::move(fault));
}

Mode Router::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

bool Router::WaitForMode(Mode mode, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu_);
      // Any mode but storage counts as reached only once its port exists; a failed pseudo-terminal
      // keeps this waiting until the timeout.
      if (mode_ == mode && (mode == Mode::kStorage || port_)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::pair<std::string, std::string> Router::CurrentPort() const {
  std::lock_guard lock(mu_);
  if (!port_) return {};
  return {port_name_, port_->slave_path()};
}

void Router::History(const std::string& event, const std::string& detail) {
  history_.push_back({{"ms", NowMs()}, {"event", event}, {"detail", detail}});
}

void Router::AddViolation(const std::string& text) {
  violations_.push_back(std::string(ModeName(mode_)) + ": " + text);
}

void Router::SetLogFile(const std::string& path) {
  std::lock_guard lock(mu_);
  log_file_.close();
  log_file_.clear();
  log_file_.open(path, std::ios::app);
}

void Router::LogFrame(bool inbound, const std::string& command,
                      std::span<const std::uint8_t> bytes) {
  FrameLogEntry e{NowMs(), inbound,      ModeName(mode_),
                  command, bytes.size(), ToHex(bytes, kLogHexBytes)};
  if (log_file_.is_open()) {
    log_file_ << e.ms << (inbound ? " <- " : " -> ") << e.mode << ' ' << e.command << " [" << e.size
              << "] " << e.hex << '\n';
  }
  if (log_.size() < kLogLimit) {
    log_.push_back(std::move(e));
  } else {
    ++log_dropped_;
  }
}

// A new firmware handler is made on every appearance. The DMSS loader and the programmer are made
// only for their own modes. If the pseudo-terminal cannot be opened, mode_ is still set, but no
// port or directory entry appears.
void Router::Appear(Mode mode) {
  std::string error;
  mode_ = mode;
  if (mode == Mode::kBootLoader && cfg_.boot_loader == BootLoader::kSahara) {
    // The host expects image 13 only of a ROM it finds waiting with a pending image; after the
    // firmware's own switch it still holds what it knew of a running router.
    const std::uint32_t expected = !entered_by_switch_ && cfg_.sahara_mode == 0 ? 13 : 7;
    sahara_ =
        std::make_unique<SaharaRom>(cfg_.sahara_mode, cfg_.sahara_image_id.value_or(expected));
  }
  firmware_ =
      std::make_unique<NormalFirmware>(state_, faults_, cfg_.version_layout, cfg_.versions_packed);
  if (mode == Mode::kBootLoader) dmss_ = std::make_unique<DmssLoader>();
  if (mode == Mode::kProgrammer) programmer_ = std::make_unique<Programmer>(state_, faults_);
  deframer_.Reset();
  port_ = PtyPort::Open(error);
  if (!port_) {
    AddViolation(error);
    return;
  }
  // Each new enumeration moves the number by port_step, and keep_number_ reuses the last step
  // once. With port_step 1 and DIAG port 5 the first appearance is 5 and the second 6; a
  // reenumeration after that stays at 6.
  const int step = keep_number_ && enumerations_ > 0 ? cfg_.port_step * (enumerations_ - 1)
                                                     : cfg_.port_step * enumerations_++;
  keep_number_ = false;
  const int number = (mode == Mode::kNormal ? cfg_.diag_port : cfg_.download_port) + step;
  port_name_ = FriendlyName(mode, number, cfg_);
  if (mode == Mode::kNormal) {
    ui_port_ = PtyPort::Open(error);
    if (ui_port_) {
      ui_port_name_ =
          "Mobile WiFi PC UI Interface (COM" + std::to_string(cfg_.ui_port + step) + ")";
      dir_.AddPort(ui_port_name_, ui_port_->slave_path(), location_);
    }
  }
  dir_.AddPort(port_name_, port_->slave_path(), location_);
  // A service entry is added only once drivers are installed; CheckPrograms adds it later if setup
  // runs.
  if (drivers_installed_) {
    dir_.AddService(mode == Mode::kNormal ? cfg_.diag_service : cfg_.download_service, port_name_);
  }
  History("appear", port_name_ + " -> " + port_->slave_path() + " (" + ModeName(mode) + ")");
  // A Sahara ROM speaks first, sending its hello as soon as the port exists.
  if (sahara_ && mode == Mode::kBootLoader) Emit(sahara_->Hello());
}

// Everything tied to the old port goes, including deferred output and the mode handlers. The
// router is then either lost for good through a fault or scheduled to reappear after the scaled
// absence.
void Router::Leave(Mode next, std::uint32_t absent_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(kLeaveGraceMs));
  if (port_) {
    dir_.RemoveServiceEntries(port_name_);
    dir_.RemovePort(port_name_);
    History("leave", port_name_);
  }
  if (ui_port_) {
    dir_.RemovePort(ui_port_name_);
    ui_port_.reset();
  }
  port_.reset();
  sahara_.reset();
  dmss_.reset();
  programmer_.reset();
  deferred_.reset();
  const bool restart_of_new_firmware =
      mode_ == Mode::kNormal && next == Mode::kNormal && state_.runs_new_firmware;
  mode_ = Mode::kGone;
  // Because || short-circuits, kNoReturnAfterFlash is consumed only on a restart of the new
  // firmware that follows a normal-mode run.
  if (faults_.Take(Fault::Kind::kNoReturn) ||
      (restart_of_new_firmware && faults_.Take(Fault::Kind::kNoReturnAfterFlash))) {
    History("lost", std::string("never returns (was going to ") + ModeName(next) + ")");
    pending_mode_.reset();
    return;
  }
  pending_mode_ = next;
  appear_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(absent_ms));
}

void Router::Transition(Next next) {
  switch (next) {
    case Next::kNone:
      return;
    case Next::kRestartFirmware:
      state_.offline = false;
      Leave(Mode::kNormal, cfg_.reenumerate_ms);
      return;
    case Next::kToBootLoader:
      entered_by_switch_ = true;
      Leave(Mode::kBootLoader, cfg_.reenumerate_ms);
      return;
    case Next::kToProgrammer:
      // The programmer takes over the same download port; one a Sahara ROM has taken needs its
      // start-up time first.
      programmer_ready_at_ =
          std::chrono::steady_clock::now() +
          std::chrono::milliseconds(sahara_ ? Scaled(cfg_.programmer_start_ms) : 0);
      // The programmer keeps the boot loader's port and name, and no Leave or Appear happens here.
      mode_ = Mode::kProgrammer;
      programmer_ = std::make_unique<Programmer>(state_, faults_);
      sahara_.reset();
      dmss_.reset();
      deframer_.Reset();
      // The flags are reset so that a later kProgrammerReset sees only what this programmer
      // session changed.
      state_.reflashed_this_session = false;
      state_.table_replaced = false;
      History("mode", "programmer on " + port_name_);
      return;
    case Next::kProgrammerReset:
      // The reflash is applied before the router leaves, so the firmware that comes back reports
      // the new versions.
      state_.ApplyReflash();
      History("mode", "new firmware boots: " + state_.versions[0]);
      Leave(Mode::kNormal, cfg_.reset_return_ms.value_or(cfg_.reenumerate_ms));
      return;
    case Next::kCrashToBootLoader:
      History("crash", "restart in the middle of an image");
      entered_by_switch_ = false;
      Leave(Mode::kBootLoader, cfg_.reenumerate_ms);
      return;
    case Next::kReenumerate: {
      // Back as it was, programmer included, but on a new line: the old handle is dead.
      const Mode again = mode_;
      History("reenumerate", "drops off USB and returns on a new line");
      // The next Appear reuses the current port number instead of moving to a new one.
      keep_number_ = true;
      Leave(again, cfg_.reenumerate_ms);
      return;
    }
  }
}

void Router::Emit(Outcome o, bool bad_crc, ReplyDelivery delivery) {
  for (const auto& v : o.violations) AddViolation(v);
  if (!port_) return;
  // BuildFrame's leading flag is set in every mode except normal.
  const bool leading = mode_ != Mode::kNormal;
  auto write_all = [&](std::span<const std::uint8_t> bytes) {
    // A short write within the port's timeout is recorded as a violation; the rest of that write
    // is lost.
    if (port_ && port_->Write(bytes) != bytes.size()) {
      AddViolation("the host does not read: reply dropped");
    }
  };
  auto write = [&](const Bytes& bytes) {
    // Trickled bytes go out one per write, and short writes are not checked.
    if (delivery.trickle_ms > 0) {
      for (std::size_t i = 0; i < bytes.size() && port_; ++i) {
        port_->Write(std::span<const std::uint8_t>(&bytes[i], 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(delivery.trickle_ms));
      }
    } else if (delivery.gap_ms > 0 && bytes.size() > 1) {
      // A split_at of 0 cuts in half; any other value is capped at size − 1 so both parts carry
      // bytes. With 10 bytes and split_at 20, the parts are 9 bytes and 1 byte.
      const std::size_t cut = delivery.split_at == 0
                                  ? bytes.size() / 2
                                  : std::min<std::size_t>(delivery.split_at, bytes.size() - 1);
      const std::span<const std::uint8_t> all(bytes);
      write_all(all.first(cut));
      std::this_thread::sleep_for(std::chrono::milliseconds(delivery.gap_ms));
      write_all(all.subspan(cut));
    } else {
      write_all(bytes);
    }
  };
  // One write for everything the outcome sends: a block's result, its acknowledgements and the
  // next ready report reach the host together.
  Bytes wire;
  bool first = true;
  for (const auto& payload : o.replies) {
    const Bytes frame = BuildFrame(payload, leading, bad_crc);
    // Each frame is logged on its own, and frames after the first are marked as continued.
    LogFrame(false, first ? o.name : "(continued) " + o.name, frame);
    first = false;
    wire.insert(wire.end(), frame.begin(), frame.end());
  }
  // Raw bytes follow every framed reply, in the same single write.
  for (const auto& raw : o.raw) {
    LogFrame(false, o.name + " (raw)", raw);
    wire.insert(wire.end(), raw.begin(), raw.end());
  }
  if (!wire.empty()) write(wire);
  if (!o.later.empty()) {
    // Never sooner than the host's poll can take the replies, whatever the time scale.
    const auto ms = std::max(Scaled(o.later_ms), static_cast<std::uint32_t>(kLeaveGraceMs));
    // Any deferred output still pending is replaced by this one.
    deferred_ = Deferred{o.name + " (printed later)", std::move(o.later),
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)};
  }
  // Emit makes the transition at once. OnFrame clears o.next beforehand and leaves the transition
  // for Run.
  if (o.next != Next::kNone) Transition(o.next);
}

void Router::OnFrame(const ReceivedFrame& frame) {
  LogFrame(true, "frame", frame.payload);
  // A bad CRC never reaches a handler or a fault check.
  if (!frame.crc_ok) {
    AddViolation("bad CRC in a frame of " + std::to_string(frame.wire_bytes) + " bytes");
    // The boot loader says so; the firmware and the programmer drop the frame.
    if (mode_ == Mode::kBootLoader && dmss_) Emit(DmssLoader::Nak(1, "nak: bad CRC"));
    return;
  }
  const Bytes& req = frame.payload;
  // The silence fault swallows the request: nothing is replied and nothing is handled.
  if (auto f = faults_.Take(Fault::Kind::kSilence, req)) {
    LogFrame(false, "(silent by fault)", {});
    return;
  }
  if (faults_.Take(Fault::Kind::kReenumerate, req)) {
    LogFrame(false, "(leaves USB by fault)", {});
    // Run carries out the reenumeration after this read; the request gets no reply.
    pending_next_ = Next::kReenumerate;
    return;
  }
  Outcome o;
  // A NAK fault answers in the current mode's error format, with a default code when the fault
  // gives 0.
  if (auto f = faults_.Take(Fault::Kind::kNak, req)) {
    if (mode_ == Mode::kNormal)
      o = NormalFirmware::Error(static_cast<std::uint8_t>(f->code ? f->code : 0x13), req,
                                "error reply (fault)");
    else if (mode_ == Mode::kBootLoader)
      o = DmssLoader::Nak(static_cast<std::uint16_t>(f->code ? f->code : 7), "nak (fault)");
    else
      o = Programmer::Error(f->code ? f->code : 7, "error (fault)");
  } else if (mode_ == Mode::kNormal && firmware_) {
    o = firmware_->Handle(req);
  } else if (mode_ == Mode::kBootLoader && dmss_) {
    o = dmss_->Handle(req);
  } else if (mode_ == Mode::kProgrammer && programmer_) {
    // Frames that arrive before the programmer's start-up time has passed are dropped unanswered.
    if (std::chrono::steady_clock::now() < programmer_ready_at_) {
      LogFrame(false, "(programmer still starting)", {});
      return;
    }
    o = programmer_->Handle(req);
  } else {
    return;
  }
  // These reply faults are taken only for frames that produced an outcome here.
  const bool bad_crc = faults_.Take(Fault::Kind::kBadCrc, req).has_value();
  ReplyDelivery delivery;
  if (auto t = faults_.Take(Fault::Kind::kTrickle, req)) delivery.trickle_ms = t->trickle_ms;
  if (auto g = faults_.Take(Fault::Kind::kGap, req)) {
    delivery.gap_ms = g->gap_ms;
    delivery.split_at = g->split_at;
  }
  // A transition is made after the whole read is handled, so later frames of it are not lost
  // to a port that is already gone.
  const Next next = o.next;
  o.next = Next::kNone;
  Emit(std::move(o), bad_crc, delivery);
  if (next != Next::kNone) pending_next_ = next;
}

void Router::OnBytes(std::span<const std::uint8_t> bytes) {
  // While a Sahara ROM is active it takes every byte, with no deframing at all.
  if (mode_ == Mode::kBootLoader && sahara_) {
    LogFrame(true, "sahara bytes", bytes);
    for (auto& o : sahara_->Feed(bytes)) Emit(std::move(o));
    return;
  }
  while (!bytes.empty() && port_) {
    // During a raw block the programmer takes the bytes first; what it leaves goes through the
    // loop again.
    if (mode_ == Mode::kProgrammer && programmer_ && programmer_->WantsRaw()) {
      std::vector<Outcome> done;
      const std::size_t n = programmer_->FeedRaw(bytes, done);
      bytes = bytes.subspan(n);
      for (auto& o : done) {
        LogFrame(true, "raw block", {});
        if (const auto delay = programmer_ ? programmer_->TakeBlockDelay() : 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(Scaled(delay)));
        }
        Emit(std::move(o));
        // Once a transition is pending or the programmer is gone, the rest of this read is
        // dropped.
        if (pending_next_ || !programmer_) return;
      }
      continue;
    }
    // The loop re-checks WantsRaw after each deframer pass, so bytes it leaves behind go to
    // FeedRaw if a frame just started a transfer.
    bytes = bytes.subspan(deframer_.Feed(bytes));
  }
}

// Acts only on lines added since the last check. The first word of each line names the program
// that ran.
void Router::CheckPrograms() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(dir_.programs_log(), ec);
  if (ec || size <= programs_seen_) return;
  std::ifstream in(dir_.programs_log());
  in.seekg(static_cast<std::streamoff>(programs_seen_));
  std::string line;
  while (std::getline(in, line)) {
    History("program", line);
    const std::string name = line.substr(0, line.find(' '));
    if (name == "setup" || name == "setupOLD") {
      // If drivers arrive while a port is present, the current port gets its service entry at
      // once.
      if (!drivers_installed_ && port_) {
        dir_.AddService(mode_ == Mode::kNormal ? cfg_.diag_service : cfg_.download_service,
                        port_name_);
      }
      drivers_installed_ = true;
    } else if (name == "scsi" && mode_ == Mode::kStorage) {
      dir_.RemoveDisk("USB Flash Disk");
      disk_present_ = false;
      mode_ = Mode::kGone;
      pending_mode_ = Mode::kNormal;
      appear_at_ =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(cfg_.boot_ms));
    }
  }
  // The whole file size is recorded as seen, so each line is acted on once.
  programs_seen_ = size;
}

void Router::Run() {
  std::vector<std::uint8_t> buf(1 << 16);
  auto last_programs = std::chrono::steady_clock::now();
  while (!stop_) {
    std::unique_lock lock(mu_);
    if (log_file_.is_open()) log_file_.flush();  // nothing to write costs no system call
    const auto now = std::chrono::steady_clock::now();
    // The programs log is checked at most once every 20 ms.
    if (now - last_programs > std::chrono::milliseconds(20)) {
      CheckPrograms();
      last_programs = now;
    }
    if (pending_mode_ && now >= appear_at_) {
      const Mode m = *pending_mode_;
      pending_mode_.reset();
      Appear(m);
    }
    if (!port_) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (deferred_ && now >= deferred_->due) {
      LogFrame(false, deferred_->name, deferred_->bytes);
      if (port_->Write(deferred_->bytes) != deferred_->bytes.size())
        AddViolation("the host does not read: log lines dropped");
      deferred_.reset();
    }
    // With no UI port, the descriptor -1 makes poll ignore the second entry.
    pollfd fds[2] = {{port_->fd(), POLLIN, 0}, {ui_port_ ? ui_port_->fd() : -1, POLLIN, 0}};
    // mu_ is released during the 5 ms poll, so the accessors and the web body are not held up.
    lock.unlock();
    const int ready = ::poll(fds, 2, 5);
    lock.lock();
    // The port may have gone while the lock was free, so it is checked again.
    if (ready <= 0 || !port_) continue;
    if ((fds[1].revents & POLLIN) && ui_port_) ui_port_->Read(buf);  // the PC UI port: unused
    if (fds[0].revents & POLLIN) {
      std::size_t n = port_->Read(buf);
      // Nothing was read even though poll reported input, for example EIO with no host attached,
      // so the loop backs off.
      if (n == 0) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // Take what the line holds before polling again: a block arrives in many small reads.
      for (int reads = 1; n > 0; ++reads) {
        OnBytes(std::span<const std::uint8_t>(buf.data(), n));
        // Reading stops when a transition is pending, when the port is gone or when kReadsPerPoll
        // reads are done.
        if (pending_next_ || !port_ || reads == kReadsPerPoll) break;
        n = port_->Read(buf);
      }
      // The transition is made only after the whole read was handled, matching how OnFrame defers
      // it.
      if (pending_next_) {
        const Next next = *pending_next_;
        pending_next_.reset();
        Transition(next);
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Nobody has the port open: the master reports a hang-up until someone does.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

std::vector<FrameLogEntry> Router::FrameLog() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<std::string> Router::Violations() const {
  std::lock_guard lock(mu_);
  return violations_;
}

Bytes Router::Partition(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = state_.flash.find(name);
  return it == state_.flash.end() ? Bytes{} : it->second;
}

}  // namespace velto::sim
