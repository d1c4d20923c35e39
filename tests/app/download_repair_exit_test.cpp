// The exit status of `velto download` and `velto repair --from` through the command line against
// the simulated router: 0 when the router is repaired, 2 when the work failed or was refused (with
// the reason and, for a download, where its backup is), 64 when the command line itself is wrong.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

class DownloadRepairExit : public ::testing::Test {
 protected:
  // A scenario whose one fault answers every request starting with `match` (hex) as `kind`.
  std::string Scenario(const std::string& kind, const std::string& match) const {
    const fs::path path = root_ / (kind + "-" + match + ".json");
    std::ofstream(path) << R"({"faults": [{"kind": ")" << kind << R"(", "match": ")" << match
                        << R"("}]})";
    return path.string();
  }

  ProcessResult Velto(const std::string& scenario, std::vector<std::string> args) const {
    std::vector<std::string> argv = {VELTO_BINARY, "--simulate"};
    if (!scenario.empty()) {
      argv.push_back("--sim-scenario");
      argv.push_back(scenario);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // The calibration archive and the work folder stay inside the test's folder.
    return RunProcess(argv,
                      {"VELTO_TIME_SCALE=0.05", "XDG_DATA_HOME=" + (root_ / "data").string(),
                       "TMPDIR=" + root_.string()},
                      180000);
  }

  TempFolder temp_{"velto-exit"};
  fs::path root_ = temp_.path();
};

TEST_F(DownloadRepairExit, FailuresAndRefusalsExitTwoUsageErrorsSixtyFour) {
  const std::string backup = (root_ / "backup").string();
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  std::ofstream(other / "notes.txt") << "not a backup\n";
  // The programmer refuses the security mode: after the backup, before any image.
  const std::string security_nak = Scenario("nak", "17");

  struct Case {
    const char* what;
    std::string scenario;
    std::vector<std::string> args;
    int exit_status;
    const char* says;  // a piece of what the command prints last
  };
  const std::vector<Case> cases = {
      {"a download the programmer stops",
       security_nak,
       {"download", "--yes", "--backup-to", backup},
       2,
       "; to put it back, run: " VELTO_BINARY " --device-dir"},
      {"a repair the programmer stops",
       security_nak,
       {"repair", "--yes", "--from", backup},
       2,
       "is unchanged"},
      {"a repair from the backup the failed download kept",
       "",
       {"repair", "--yes", "--from", backup},
       0,
       ""},
      {"a repair from a folder that is not there",
       "",
       {"repair", "--yes", "--from", backup + "-none"},
       2,
       "-none is not a folder"},
      {"a repair without its folder", "", {"repair"}, 64, ""},
      {"a download into a folder of other files",
       "",
       {"download", "--yes", "--backup-to", other.string()},
       2,
       "not part of a calibration backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Velto(c.scenario, c.args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
  // The repair worked on a copy: the saved folder is still there for the next one.
  EXPECT_TRUE(fs::exists(fs::path(backup) / "Channel0.nv"));
}

}  // namespace
}  // namespace velto::testing
