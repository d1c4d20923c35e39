// Updates cut short: the command line's update killed (SIGKILL, as a crash or a pulled plug stops
// it) at each step of a whole update of the calibrated router, then run again as a user would.
// The router the second run leaves holds its original calibration byte for byte, never another
// router's. Where the second run fails, the command its advice names is run word for word, and
// it finishes the update: a router that cannot tell who it is after the kill (one waiting in its
// download mode or its flash programmer) takes the only calibration that could be its, with no
// word asked of the user.
#include <signal.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "engine/update_fixture.h"
#include "support/elf_programmer.h"
#include "support/process.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

struct KillCase {
  const char* phase;
  const char* line;  // the router's step the update prints just before it is killed
  // A second router (another identity, no IMEI item) is updated between the kill and the run
  // that repairs the first.
  bool other_router_between = false;
  bool sahara = false;     // a Sahara boot ROM, which takes an ELF programmer
  bool empty_tmp = false;  // the temporary folder is emptied after the kill (a reboot, a cleaner)
};

struct Outcome {
  int second = -1;
  bool advised = false;  // the second run failed and its advice was followed
  bool word_asked = false;
  bool kept = false;
};
std::mutex g_mu;
std::map<std::string, Outcome> g_table;

class InterruptedTable : public ::testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard lock(g_mu);
    if (g_table.empty()) return;
    std::cout << "\nInterrupted updates (phase killed -> the next update; 'kept' means the "
                 "router's calibration is its own, byte for byte):\n";
    for (const auto& [phase, o] : g_table) {
      std::cout << "  " << std::left << std::setw(36) << phase << " exit " << o.second
                << (o.advised ? ", after its advice" : "")
                << (o.word_asked ? ", after the user's --force" : "")
                << (o.kept ? ", kept" : ", LOST") << '\n';
    }
  }
};
[[maybe_unused]] const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new InterruptedTable);

class InterruptedUpdate : public UpdateFixture, public ::testing::WithParamInterface<KillCase> {
 protected:
  ProcessResult Run(const std::vector<std::string>& args, const std::string& kill_at,
                    bool& killed) {
    fs::create_directories(root() / "tmp");
    RunningProcess update(args, {"TMPDIR=" + (root() / "tmp").string(),
                                 "XDG_DATA_HOME=" + (root() / "data").string()});
    killed = false;
    if (!kill_at.empty()) {
      while (const auto line = update.NextErrorLine(300000)) {
        seen_ += *line + "\n";
        if (line->find(kill_at) != std::string::npos) {
          update.Signal(SIGKILL);
          killed = true;
          break;
        }
      }
    }
    return update.Wait(600000);
  }

  // `velto update --yes` against the simulated router, its archive and temporary folder the
  // test's own; killed when it prints a line holding `kill_at` (never when that is empty).
  ProcessResult Update(const std::string& kill_at, bool& killed) {
    return Run({VELTO_BINARY, "--device-dir", device_dir(), "update", "--yes", "--package",
                package_.string()},
               kill_at, killed);
  }

  // The update run again; when it fails, the command its advice names, word for word (the test's
  // paths hold no character a shell would need quoted).
  int UpdateAgain(Outcome& outcome) {
    bool killed = false;
    ProcessResult r = Update("", killed);
    if (r.exit_status != 0) {
      const std::string mark = "velto: to finish it, run: ";
      const auto at = r.err.find(mark);
      EXPECT_NE(at, std::string::npos) << "no command to finish it\n" << r.err;
      if (at == std::string::npos) return r.exit_status;
      std::istringstream line(
          r.err.substr(at + mark.size(), r.err.find('\n', at) - at - mark.size()));
      std::vector<std::string> words;
      for (std::string word; line >> word;) words.push_back(word);
      outcome.advised = true;
      outcome.word_asked = std::find(words.begin(), words.end(), "--force") != words.end();
      r = Run(words, "", killed);
    }
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_FALSE(outcome.word_asked) << "a lone router needed the user's word";
    return r.exit_status;
  }

  std::string seen_;  // what the killed update printed
  fs::path package_ = package_folder();

  void SwapTo(const sim::SimConfig& next) {
    router().Stop();
    sim_config = next;
    ASSERT_TRUE(StartRouter());
  }
};

TEST_P(InterruptedUpdate, TheNextUpdateGivesTheRouterItsOwnCalibration) {
  const KillCase& c = GetParam();
  if (c.sahara) {
    ASSERT_TRUE(UsePackageCopy(
        [](const fs::path& dir) { WriteFileBytes(dir / "armprg.bin", ElfProgrammer(9000)); },
        [](std::string& xml) {
          const std::string item = "<ITEM_DL_armprg>armprg.bin</ITEM_DL_armprg>";
          xml.replace(xml.find(item), item.size(),
                      item + "<ITEM_DL_armprg_type_Sahara>1</ITEM_DL_armprg_type_Sahara>");
        }));
    sim_config.boot_loader = sim::BootLoader::kSahara;
    package_ = root() / "package";
  }
  ASSERT_TRUE(StartRouter());
  const sim::SimConfig first = sim_config;
  const auto original = Snapshot();

  bool killed = false;
  const ProcessResult cut = Update(c.line, killed);
  ASSERT_TRUE(killed) << "the update never printed \"" << c.line << "\"\n"
                      << seen_ << cut.out << cut.err;
  if (c.empty_tmp) {
    for (const auto& e : fs::directory_iterator(root() / "tmp")) fs::remove_all(e.path());
  }

  Outcome outcome;
  if (c.other_router_between) {
    // Another router, whose IMEI item is not active: it gives its ESN and MAC only.
    sim::SimConfig other = first;
    other.imei = "869999999999999";
    other.inactive_nv.insert(550);
    other.esn = 0x12345678;
    other.wifi_mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (auto& [item, bytes] : other.nv) bytes = CalibrationPattern(128, item + 7000u);
    const sim::Mode left_in = router().mode();
    SwapTo(other);
    const auto other_before = Snapshot();
    EXPECT_EQ(UpdateAgain(outcome), 0);
    EXPECT_TRUE(WaitForMode(sim::Mode::kNormal));
    EXPECT_EQ(Snapshot(), other_before) << "the other router lost its calibration";
    // The first router comes back as the kill left it.
    sim::SimConfig back = first;
    back.start_mode = left_in == sim::Mode::kGone ? sim::Mode::kBootLoader : left_in;
    if (back.start_mode != sim::Mode::kNormal) {
      back.nv.clear();
      back.efs.clear();
    }
    SwapTo(back);
  }
  outcome.second = UpdateAgain(outcome);
  EXPECT_TRUE(WaitForMode(sim::Mode::kNormal));
  outcome.kept = Snapshot() == original;
  EXPECT_TRUE(outcome.kept) << "the router's calibration is not its own after the second update";
  std::lock_guard lock(g_mu);
  g_table[std::string(c.phase) + (c.other_router_between ? " (another router between)" : "")] =
      outcome;
}

const KillCase kCases[] = {
    {"backup", "Backing up the calibration"},
    {"backup done", "Calibration backed up"},
    {"switch", "Switching the router to download mode"},
    {"programmer", "Loading the flash programmer"},
    {"partition table", "Writing the partition table"},
    {"image", "Writing an image"},
    {"restart", "Restarting the router"},
    {"restore", "Restoring the calibration"},
    {"restore, temporary folder emptied", "Restoring the calibration", false, false, true},
    {"restart, temporary folder emptied", "Restarting the router", false, false, true},
    {"sahara programmer", "Writing the partition table", false, true},
    {"sahara image", "Writing an image", false, true},
    {"image", "Writing an image", true},
    {"restart", "Restarting the router", true},
};

std::string Name(const ::testing::TestParamInfo<KillCase>& info) {
  std::string name =
      std::string(info.param.phase) + (info.param.other_router_between ? "_other" : "");
  if (name.find(',') != std::string::npos) name = name.substr(0, name.find(',')) + "_emptied";
  for (auto& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Interrupted, InterruptedUpdate, ::testing::ValuesIn(kCases), Name);

}  // namespace
}  // namespace velto::testing
