// The fault matrix: every phase of an update crossed with the simulator's fault kinds. Each case
// runs the update against a calibrated router with one fault aimed at one phase and checks that
//  - the update ends with the right result and a clear last message (the command's exit status
//    follows the result); how long it took is shown in the table, not judged,
//  - no calibration is lost: a router that was written to has a whole backup folder, and a repair
//    from that folder (or, when the router was never flashed, a second run) leaves the router's
//    NV items, EFS item files and MAC equal to what they were before the first run.
// Each case is a test of its own. The cases are grouped by phase into shards that ctest runs side
// by side; a run prints the part of the matrix it ran as a table at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/update_fixture.h"

namespace velto::testing {
namespace {

using sim::Fault;
using sim::Mode;
using Kind = sim::Fault::Kind;

enum class Road {
  kDownload,  // velto download: the probe and the engine's download on a prepared router
  kUpdate,    // the worker's whole road: before, probe, download, after
};

struct MatrixCase {
  std::string phase;
  std::string fault;
  Fault spec;
  std::optional<Mode> arm_at;  // aim the fault: armed once the router reaches this mode
  Road road = Road::kDownload;
  bool ok = true;  // the update's result
  bool sahara = false;
  int writer = -1;  // the transfer method every image is sent with (-1: the package's)
};

sim::Bytes B(std::initializer_list<std::uint8_t> bytes) {
  return sim::Bytes(bytes);
}

Fault MakeFault(Kind kind, sim::Bytes match, int times) {
  Fault f;
  f.kind = kind;
  f.match = std::move(match);
  f.times = times;
  return f;
}

// The fault kinds as the matrix's columns, each built for one request prefix.
Fault Silence(sim::Bytes m, int times = -1) {
  return MakeFault(Kind::kSilence, std::move(m), times);
}
Fault BadCrc(sim::Bytes m, int times = -1) {
  return MakeFault(Kind::kBadCrc, std::move(m), times);
}
Fault Nak(sim::Bytes m, int times = -1) {
  return MakeFault(Kind::kNak, std::move(m), times);
}
Fault Trickle(sim::Bytes m, int ms = 3, int times = -1) {
  Fault f = MakeFault(Kind::kTrickle, std::move(m), times);
  f.trickle_ms = ms;
  return f;
}
// A reply handed over a byte per read: every read the host makes sees a piece of it.
Fault Split(sim::Bytes m, int times = -1) {
  return Trickle(std::move(m), 1, times);
}
// A reply cut in two with a pause of ms between the pieces, as a busy USB serial adapter
// delivers it: longer than the link's settle intervals, well inside the command's deadline.
Fault Gap(sim::Bytes m, std::uint32_t ms, int times = -1) {
  Fault f = MakeFault(Kind::kGap, std::move(m), times);
  f.gap_ms = ms;
  return f;
}
Fault Reject(int times) {
  return MakeFault(Kind::kRejectBlock, {}, times);
}
Fault ResetMidImage(std::uint64_t after) {
  Fault f = MakeFault(Kind::kResetMidImage, {}, 1);
  f.after_bytes = after;
  return f;
}
Fault NoReturn() {
  return MakeFault(Kind::kNoReturn, {}, 1);
}
Fault SlowFlash(std::uint32_t ms) {
  Fault f = MakeFault(Kind::kSlowFlash, {}, -1);
  f.delay_ms = ms;
  return f;
}
Fault FlashLogFail() {
  return MakeFault(Kind::kFlashLogFail, {}, 1);
}
Fault BusyBackup(int times) {
  return MakeFault(Kind::kBusyBackup, {}, times);
}
// The router answers the write with `status` and keeps nothing of it.
Fault RefuseNvWrite(sim::Bytes m, std::uint32_t status) {
  Fault f = MakeFault(Kind::kRefuseNvWrite, std::move(m), -1);
  f.code = status;
  return f;
}

// Request prefixes of the phases.
const sim::Bytes kSpecialDlOn = B({0x4B, 0xAA, 0x00, 0x00, 0x01});
const sim::Bytes kSpecialDlOff = B({0x4B, 0xAA, 0x00, 0x00, 0x00});
const sim::Bytes kOffline = B({0x29, 0x01, 0x00});
const sim::Bytes kCd18 = B({0x4B, 0xCD, 0x18, 0x00});
const sim::Bytes kNvReadRf = B({0x26, 0x2C, 0x1A});  // NV item 6700
// NV item 8000, a lock item: only the PC-side restore writes it (the router's own backup area
// holds the radio items, so a fault on their writes is never met).
const sim::Bytes kNvWritePcOnly = B({0x27, 0x40, 0x1F});
const sim::Bytes kNvReadPcOnly = B({0x26, 0x40, 0x1F});
// The status request of one EFS file: a file the router's own backup area does not hold, so only
// the backup on the PC keeps it.
sim::Bytes EfsStatOf(const std::string& path) {
  sim::Bytes b = {0x4B, 0x13, 0x0F, 0x00};
  b.insert(b.end(), path.begin(), path.end());
  b.push_back(0);
  return b;
}
const sim::Bytes kEfsPcOnly = EfsStatOf("nv/item_files/conf/mcs_tcxomgr.conf");
const sim::Bytes kSwitch = B({0x3A});
const sim::Bytes kDmssWrite = B({0x0F});
const sim::Bytes kDmssGo = B({0x05});
const sim::Bytes kStreamHello = B({0x01});
const sim::Bytes kSecurity = B({0x17});
const sim::Bytes kPartition = B({0x19});
const sim::Bytes kOpenImage = B({0x1B});
const sim::Bytes kStreamWrite = B({0x07});
const sim::Bytes kChecksumTransfer = B({0x28});
const sim::Bytes kClose = B({0x15});
const sim::Bytes kStreamReset = B({0x0B});
const sim::Bytes kEnterFtm = B({0x29, 0x03, 0x00});
const sim::Bytes kClearFtmFlag = B({0x27, 0xC5, 0x01});
const sim::Bytes kWriteMac = B({0x4B, 0xC8, 0x02, 0x00});
const sim::Bytes kCalMode = B({0x4B, 0xD0});
const sim::Bytes kVersions = B({0x39});

std::vector<MatrixCase> Cases() {
  // Where a fault is armed. The programmer's first commands follow its start within a few
  // milliseconds, so faults on them are armed once the boot loader shows (none of their requests
  // is a boot loader's); the writers' 0x07 is also the boot loader's, so theirs wait for the
  // programmer, whose images begin only after the security mode and the partition table.
  const auto L = Mode::kBootLoader;
  const auto P = Mode::kProgrammer;
  std::vector<MatrixCase> c = {
      // The steps before the download give up quietly; the update goes on without them.
      {"before", "silence", Silence(kSpecialDlOn), {}, Road::kUpdate, true},
      {"before", "nak", Nak(kSpecialDlOn), {}, Road::kUpdate, true},
      {"before", "bad crc", BadCrc(kOffline, 1), {}, Road::kUpdate, true},
      {"before", "trickle", Trickle(kSpecialDlOn), {}, Road::kUpdate, true},
      {"before", "split", Split(kOffline), {}, Road::kUpdate, true},
      // The backup: one NV item, the EFS files, the router's own backup area.
      // An NV item the PC backup cannot read would rest on the router's own backup area alone,
      // which a restore does not always use: the update stops before the flash.
      {"backup", "silence", Silence(kNvReadRf), {}, Road::kDownload, false},
      {"backup", "silence once", Silence(kNvReadRf, 1), {}, Road::kDownload, true},
      // An item only the PC backup holds, never answered: nothing else would keep it.
      {"backup", "lock item silent", Silence(kNvReadPcOnly), {}, Road::kDownload, false},
      {"backup", "nak", Nak(kNvReadRf), {}, Road::kDownload, false},
      // A file the PC backup cannot read is erased by the flashing: the update stops before it.
      {"backup", "bad crc", BadCrc(kEfsPcOnly), {}, Road::kDownload, false},
      {"backup", "bad crc once", BadCrc(kEfsPcOnly, 1), {}, Road::kDownload, true},
      // 133 bytes 3 ms apart outlast the read's deadline at the matrix's scale: the item stays
      // unread and the update stops before the flash.
      {"backup", "trickle", Trickle(kNvReadRf), {}, Road::kDownload, false},
      {"backup", "split", Split(kEfsPcOnly), {}, Road::kDownload, true},
      {"backup", "gap", Gap(kNvReadRf, 40), {}, Road::kDownload, true},
      {"backup", "efs gap", Gap(kEfsPcOnly, 40), {}, Road::kDownload, true},
      {"backup", "busy", BusyBackup(3), {}, Road::kDownload, true},
      // The switch to download mode and the router's trip across USB.
      {"switch", "silence", Silence(kSwitch), {}, Road::kDownload, false},
      {"switch", "nak", Nak(kSwitch), {}, Road::kDownload, false},
      {"switch", "bad crc", BadCrc(kSwitch), {}, Road::kDownload, true},
      {"switch", "no return", NoReturn(), {}, Road::kDownload, false},
      {"switch", "split", Split(kSwitch), {}, Road::kDownload, true},
      // Programmer loading by DMSS.
      {"dmss loader", "silence", Silence(kDmssWrite), {}, Road::kDownload, false},
      // A memory write is sent once: one lost answer ends the loading.
      {"dmss loader", "silence once", Silence(kDmssWrite, 1), {}, Road::kDownload, false},
      {"dmss loader", "nak", Nak(kDmssWrite), {}, Road::kDownload, false},
      {"dmss loader", "bad crc", BadCrc(kDmssGo, 1), {}, Road::kDownload, true},
      {"dmss loader", "trickle", Trickle(kDmssGo), {}, Road::kDownload, true},
      {"dmss loader", "split", Split(kDmssGo), {}, Road::kDownload, true},
      {"dmss loader", "gap", Gap(kDmssWrite, 40), {}, Road::kDownload, true},
      // Programmer loading by Sahara: the boot ROM's exchange, then the programmer's hello.
      {"sahara loader", "no return", NoReturn(), {}, Road::kDownload, false, true},
      {"sahara loader", "silence", Silence(kStreamHello), {}, Road::kDownload, false, true},
      {"sahara loader", "nak", Nak(kStreamHello), {}, Road::kDownload, false, true},
      {"sahara loader", "split", Split(kStreamHello, 1), {}, Road::kDownload, true, true},
      {"sahara loader", "bad crc", BadCrc(kStreamHello, 1), {}, Road::kDownload, true, true},
      // The streaming security mode.
      {"security mode", "silence", Silence(kSecurity), L, Road::kDownload, false},
      {"security mode", "nak", Nak(kSecurity), L, Road::kDownload, false},
      {"security mode", "bad crc", BadCrc(kSecurity, 1), L, Road::kDownload, false},
      // A reply whose bytes come 20 ms apart is waited for to its closing flag: the security mode
      // has one attempt.
      {"security mode", "trickle", Trickle(kSecurity, 20), L, Road::kDownload, true},
      {"security mode", "gap", Gap(kSecurity, 100), L, Road::kDownload, true},
      // The partition table.
      {"partition table", "silence", Silence(kPartition), L, Road::kDownload, false},
      {"partition table", "nak", Nak(kPartition), L, Road::kDownload, false},
      {"partition table", "bad crc", BadCrc(kPartition, 1), L, Road::kDownload, true},
      {"partition table", "split", Split(kPartition), L, Road::kDownload, true},
      {"partition table", "gap", Gap(kPartition, 100), L, Road::kDownload, true},
      // The checksummed block writer (the package's own).
      {"checksum blocks", "reject once", Reject(1), L, Road::kDownload, true},
      {"checksum blocks", "reject", Reject(-1), L, Road::kDownload, false},
      {"checksum blocks", "reset mid-image", ResetMidImage(2000), L, Road::kDownload, false},
      {"checksum blocks", "slow flash", SlowFlash(200), L, Road::kDownload, true},
      {"checksum blocks", "nak", Nak(kChecksumTransfer), L, Road::kDownload, false},
      {"checksum blocks", "silence", Silence(kOpenImage), L, Road::kDownload, false},
      // The acknowledged 1 KiB writer.
      {"normal writes", "silence once", Silence(kStreamWrite, 1), P, Road::kDownload, true, false,
       0},
      {"normal writes", "silence", Silence(kStreamWrite), P, Road::kDownload, false, false, 0},
      {"normal writes", "nak", Nak(kStreamWrite), P, Road::kDownload, false, false, 0},
      {"normal writes", "bad crc", BadCrc(kStreamWrite, 1), P, Road::kDownload, true, false, 0},
      {"normal writes", "split", Split(kStreamWrite), P, Road::kDownload, true, false, 0},
      {"normal writes", "gap", Gap(kStreamWrite, 60, 20), P, Road::kDownload, true, false, 0},
      // Writes in flight.
      {"async writes", "silence once", Silence(kStreamWrite, 1), P, Road::kDownload, true, false,
       1},
      {"async writes", "silence", Silence(kStreamWrite), P, Road::kDownload, false, false, 1},
      {"async writes", "bad crc", BadCrc(kStreamWrite, 3), P, Road::kDownload, true, false, 1},
      // The CRC-checked 32 MiB block writer.
      {"crc blocks", "reject once", Reject(1), L, Road::kDownload, true, false, 3},
      {"crc blocks", "reset mid-image", ResetMidImage(9000), L, Road::kDownload, false, false, 3},
      {"crc blocks", "slow flash", SlowFlash(200), L, Road::kDownload, true, false, 3},
      // The boot image's flash log.
      {"flash log", "fail", FlashLogFail(), L, Road::kDownload, false},
      {"flash log", "silence", Silence(kClose), L, Road::kDownload, false},
      {"flash log", "bad crc", BadCrc(kClose, 1), L, Road::kDownload, false},
      // The reset after the flashing and the search for the new firmware's port.
      {"reset", "silence", Silence(kStreamReset), L, Road::kDownload, false},
      {"reset", "no return", NoReturn(), L, Road::kDownload, false},
      {"reset", "trickle", Trickle(kStreamReset), L, Road::kDownload, true},
      {"reset", "versions silent", Silence(kVersions), L, Road::kDownload, false},
      // Factory test mode after the flashing.
      {"ftm", "silence", Silence(kEnterFtm), P, Road::kDownload, false},
      {"ftm", "silence twice", Silence(kEnterFtm, 2), P, Road::kDownload, true},
      {"ftm", "nak", Nak(kEnterFtm), P, Road::kDownload, false},
      {"ftm", "bad crc", BadCrc(kEnterFtm, 1), P, Road::kDownload, true},
      {"ftm", "flag clear silent", Silence(kClearFtmFlag), P, Road::kDownload, false},
      // The restore of the NV items.
      {"restore", "silence", Silence(kNvWritePcOnly), P, Road::kDownload, false},
      {"restore", "silence once", Silence(kNvWritePcOnly, 1), P, Road::kDownload, true},
      {"restore", "nak", Nak(kNvWritePcOnly), P, Road::kDownload, false},
      {"restore", "bad crc", BadCrc(kNvWritePcOnly, 2), P, Road::kDownload, true},
      {"restore", "split", Split(kNvWritePcOnly), P, Road::kDownload, true},
      {"restore", "gap", Gap(kNvWritePcOnly, 40), P, Road::kDownload, true},
      // An item the router refuses to take back (read-only, not active) is not restored: the
      // update fails and keeps the saved copy.
      {"restore", "refused read-only", RefuseNvWrite(kNvWritePcOnly, 7), P, Road::kDownload, false},
      {"restore", "refused not active", RefuseNvWrite(kNvWritePcOnly, 5), P, Road::kDownload,
       false},
      // The MAC and the settings derived from it.
      {"mac write", "silence", Silence(kWriteMac), P, Road::kDownload, false},
      {"mac write", "silence once", Silence(kWriteMac, 1), P, Road::kDownload, true},
      {"mac write", "nak", Nak(kWriteMac), P, Road::kDownload, false},
      {"mac write", "cal mode nak", Nak(kCalMode), P, Road::kDownload, true},
      // The steps after the download: their failures do not change the update's result.
      {"after", "silence", Silence(kSpecialDlOff), P, Road::kUpdate, true},
      {"after", "nak", Nak(kCd18), P, Road::kUpdate, true},
      {"after", "trickle", Trickle(kSpecialDlOff), P, Road::kUpdate, true},
  };
  return c;
}

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << c.phase << " x " << c.fault;
}

std::string CaseName(const MatrixCase& c) {
  std::string name = c.phase + "_" + c.fault;
  for (auto& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// What each case gave, for the table.
std::mutex g_table_mu;
std::map<std::string, std::map<std::string, std::string>> g_table;  // phase -> fault -> outcome

void Record(const MatrixCase& c, const std::string& outcome) {
  std::lock_guard lock(g_table_mu);
  g_table[c.phase][c.fault] = outcome;
}

class MatrixPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard lock(g_table_mu);
    if (g_table.empty()) return;
    std::size_t width = 16;
    for (const auto& [phase, row] : g_table) width = std::max(width, phase.size() + 2);
    std::cout << "\nFault matrix (phase x fault -> outcome; ok/fail is the update's result, "
                 "'kept' means the calibration came back whole):\n";
    for (const auto& [phase, row] : g_table) {
      std::cout << std::left << std::setw(static_cast<int>(width)) << phase;
      for (const auto& [fault, outcome] : row) std::cout << " | " << fault << ": " << outcome;
      std::cout << '\n';
    }
  }
};
[[maybe_unused]] const auto* const g_printer =
    ::testing::AddGlobalTestEnvironment(new MatrixPrinter);

class FaultMatrixTest : public UpdateFixture, public ::testing::WithParamInterface<MatrixCase> {
 protected:
  ~FaultMatrixTest() override { StopArming(); }

  // Arms the case's fault once the router reaches the case's mode.
  void ArmWhenReached(const Fault& fault, Mode mode) {
    arming_ = std::thread([this, fault, mode] {
      while (!stop_arming_) {
        if (router().WaitForMode(mode, 20)) {
          router().ArmFault(fault);
          return;
        }
      }
    });
  }
  void StopArming() {
    stop_arming_ = true;
    if (arming_.joinable()) arming_.join();
  }

  // The last thing the run said that is not its enter or leave trace: what a user reads last.
  std::string LastMessage(std::size_t from, std::size_t to) const {
    const auto records = recorder.records();
    to = std::min(to, records.size());
    for (std::size_t i = to; i > from; --i) {
      const auto& n = records[i - 1];
      if (n.kind == engine::NotifyKind::kProgress) continue;
      if (n.text.rfind("CDownloadService::", 0) == 0) continue;
      if (!n.key.empty()) return n.key + (n.text.empty() ? "" : ": " + n.text);
      if (!n.text.empty()) return n.text;
    }
    return {};
  }

  // What the engine reported, without the progress values, for a reader of a failed case.
  void KeepLines(std::vector<std::string>& out) const {
    for (const auto& n : recorder.records()) {
      if (n.kind != engine::NotifyKind::kProgress) out.push_back("  " + recorder.Describe(n));
    }
  }

  // The items that differ between two snapshots, a few of each kind.
  static std::string Differences(const RouterCalibration& a, const RouterCalibration& b) {
    std::ostringstream out;
    int shown = 0;
    auto note = [&](const std::string& what) {
      if (shown++ < 8) out << "  " << what << '\n';
    };
    for (const auto& [item, hex] : a.nv) {
      const auto it = b.nv.find(item);
      if (it == b.nv.end())
        note("NV " + std::to_string(item) + " missing");
      else if (it->second != hex)
        note("NV " + std::to_string(item) + " changed");
    }
    for (const auto& [path, file] : a.efs) {
      const auto it = b.efs.find(path);
      if (it == b.efs.end())
        note("EFS " + path + " missing");
      else if (it->second != file)
        note("EFS " + path + " changed");
    }
    if (a.mac != b.mac) note("MAC " + a.mac + " is now " + b.mac);
    if (shown > 8) out << "  and " << shown - 8 << " more\n";
    return out.str();
  }

  bool RouterWasWritten() {
    const auto dump = router().Dump();
    return !dump["flash"].empty();
  }

  std::atomic<bool> stop_arming_{false};
  std::thread arming_;
};

TEST_P(FaultMatrixTest, UpdateEndsRightAndKeepsTheCalibration) {
  const MatrixCase& c = GetParam();
  if (c.sahara) {
    // A Sahara boot ROM takes an ELF programmer; the sample's is a flat DMSS image.
    ASSERT_TRUE(UsePackageCopy([](const std::filesystem::path& dir) {
      WriteFileBytes(dir / "armprg.bin", ElfProgrammer(9000));
    }));
    sim_config.boot_loader = sim::BootLoader::kSahara;
    engine().SetLoader(engine::Loader::kSahara);
  }
  if (c.writer >= 0) {
    EditConfig(engine(), [&](auto& cfg) {
      for (auto& entry : cfg.file_list) entry.download_type = c.writer;
    });
  }
  if (!c.arm_at) sim_config.faults = {c.spec};
  ASSERT_TRUE(StartRouter());
  // For a reader chasing one case: the simulator's whole frame log.
  if (const char* log = std::getenv("VELTO_MATRIX_SIM_LOG")) router().SetLogFile(log);
  const RouterCalibration original = Snapshot();
  if (c.arm_at) ArmWhenReached(c.spec, *c.arm_at);

  const auto start = std::chrono::steady_clock::now();
  const int result = c.road == Road::kUpdate ? RunWholeUpdate() : RunDownload();
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  StopArming();
  const std::string last = LastMessage(0, download_end_);
  const int exit_status = result == 0 ? 0 : 2;
  std::vector<std::string> reported = {"the update:"};
  KeepLines(reported);

  EXPECT_EQ(result, c.ok ? 0 : -1) << "last message: " << last;
  EXPECT_EQ(exit_status, c.ok ? 0 : 2);
  if (result != 0) {
    EXPECT_FALSE(last.empty()) << "a failed update must say why";
  }

  // A router that was written to has lost its calibration unless the backup is whole.
  bool written = RouterWasWritten();
  if (written || BackupPresent()) {
    EXPECT_TRUE(BackupWhole()) << "the backup folder is damaged";
  }

  bool kept = result == 0 && Snapshot() == original;
  int recovery = -1;
  if (result != 0) {
    // The user plugs the router in again; the faults are gone.
    const Mode now = router().mode();
    router().Replug(now == Mode::kNormal ? Mode::kNormal : Mode::kBootLoader);
    for (int attempt = 0; attempt < 3 && recovery != 0; ++attempt) {
      recorder.Clear();
      // A router that still runs its firmware and was never written to keeps its calibration:
      // the user runs the update again. One written to, or left in its boot loader, is repaired
      // from its backup; so is one a failed recovery has written to, whose backup that recovery
      // made before its flash.
      written = written || RouterWasWritten();
      const bool repair = (written || now != Mode::kNormal) && BackupWhole();
      recovery = repair ? RepairFromBackup() : RunDownload();
      reported.push_back(std::string("recovery by ") + (repair ? "repair" : "download") + ":");
      KeepLines(reported);
    }
    EXPECT_EQ(recovery, 0) << "the recovery failed: " << LastMessage(0, SIZE_MAX);
    kept = recovery == 0 && Snapshot() == original;
    // The saved folder outlives the repair made from it.
    if (written) {
      EXPECT_TRUE(BackupWhole());
    }
  }
  EXPECT_TRUE(kept) << "the router's calibration differs from before the update:\n"
                    << Differences(original, Snapshot());
  if (HasFailure()) {
    for (const auto& line : reported) std::cout << "  " << line << '\n';
  }
  std::ostringstream out;
  out << (result == 0 ? "ok" : "fail") << (kept ? ", kept" : ", LOST") << " (" << std::fixed
      << std::setprecision(1) << seconds << " s)";
  Record(c, out.str());
  std::cout << "[matrix] " << c.phase << " x " << c.fault << " -> " << out.str()
            << (result != 0 ? " | " + last : "") << '\n';
}

std::vector<MatrixCase> Phase(std::initializer_list<const char*> phases) {
  std::vector<MatrixCase> out;
  for (const auto& c : Cases()) {
    for (const char* p : phases) {
      if (c.phase == p) out.push_back(c);
    }
  }
  return out;
}

auto Name = [](const ::testing::TestParamInfo<MatrixCase>& info) { return CaseName(info.param); };

// The shards ctest runs side by side (tests/CMakeLists.txt names them).
INSTANTIATE_TEST_SUITE_P(BeforeAndBackup, FaultMatrixTest,
                         ::testing::ValuesIn(Phase({"before", "backup"})), Name);
INSTANTIATE_TEST_SUITE_P(SwitchAndLoaders, FaultMatrixTest,
                         ::testing::ValuesIn(Phase({"switch", "dmss loader", "sahara loader"})),
                         Name);
INSTANTIATE_TEST_SUITE_P(
    ProgrammerAndChecksumBlocks, FaultMatrixTest,
    ::testing::ValuesIn(Phase({"security mode", "partition table", "checksum blocks"})), Name);
INSTANTIATE_TEST_SUITE_P(
    OtherWriters, FaultMatrixTest,
    ::testing::ValuesIn(Phase({"normal writes", "async writes", "crc blocks", "flash log"})), Name);
INSTANTIATE_TEST_SUITE_P(ResetAndFtm, FaultMatrixTest, ::testing::ValuesIn(Phase({"reset", "ftm"})),
                         Name);
INSTANTIATE_TEST_SUITE_P(RestoreAndAfter, FaultMatrixTest,
                         ::testing::ValuesIn(Phase({"restore", "mac write", "after"})), Name);

}  // namespace
}  // namespace velto::testing
