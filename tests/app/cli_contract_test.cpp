// The command line's contract, command by command: with --json every line of standard output is
// a JSON object with a kind and the last one is the result (ok, exit_code, error) whatever
// happened; every line of standard error is the tool's own ("velto: ..."); the exit status says
// what happened; the router and the package the user names are the ones used, or the command
// refuses; nothing speaks of Windows ports on Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  std::vector<std::string> args;  // after "velto --json"
  int exit_status;
  const char* says = "";  // in the result's error (and on standard error), when it fails
};

class CliContract : public ::testing::Test {
 protected:
  CliContract() {
    fs::create_directories(temp_.path() / "tmp");
    fs::create_directories(temp_.path() / "empty" / "ports");
    fs::create_directories(temp_.path() / "archive");
  }
  ProcessResult Velto(std::vector<std::string> args) const {
    args.insert(args.begin(), {VELTO_BINARY, "--json"});
    return RunProcess(args,
                      {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + (temp_.path() / "tmp").string(),
                       "XDG_DATA_HOME=" + (temp_.path() / "data").string(), "VELTO_DEVICE_DIR="});
  }
  // Checks the contract on one run; the result line.
  static nlohmann::json CheckContract(const ProcessResult& r) {
    std::vector<nlohmann::json> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
      const auto json = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(json.is_object() && json.contains("kind") && json["kind"].is_string()) << line;
      if (json.is_object()) lines.push_back(json);
    }
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
      EXPECT_TRUE(line.starts_with("velto: ")) << "standard error: " << line;
    }
    EXPECT_EQ((r.out + r.err).find("COM"), std::string::npos) << r.out << r.err;
    if (lines.empty()) {
      ADD_FAILURE() << "no JSON line";
      return {};
    }
    const nlohmann::json& result = lines.back();
    EXPECT_EQ(result["kind"], "result") << result.dump();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i]["kind"], "result");
    EXPECT_EQ(result["exit_code"], r.exit_status) << result.dump();
    EXPECT_EQ(result["ok"], r.exit_status == 0) << result.dump();
    EXPECT_TRUE(r.exit_status == 0 ? result["error"].is_null() : result["error"].is_string())
        << result.dump();
    return result;
  }
  std::string Path(const char* name) const { return (temp_.path() / name).string(); }

  TempFolder temp_{"velto-contract"};
};

TEST_F(CliContract, EveryCommandEndsWithItsResultLineAndExitStatus) {
  const std::string empty_dir = Path("empty");
  const Case cases[] = {
      {"info without a router", {"--device-dir", empty_dir, "info"}, 69, "no router found"},
      {"info at a device that is not there",
       {"--device", "/nonexistent/tty", "info"},
       69,
       "cannot open /nonexistent/tty"},
      {"the simulated router's info", {"--simulate", "info"}, 0},
      {"two ways of naming the port", {"--port", "1", "--device", "/x", "info"}, 64},
      {"a mistyped command", {"updte"}, 64, "unknown command 'updte'"},
      {"a path given to --port", {"--port", "/dev/ttyUSB2", "info"}, 64},
      {"ports of the simulated host", {"--simulate", "ports"}, 0},
      {"nv read", {"--simulate", "nv", "read", "550"}, 0},
      {"nv write with a bad byte", {"--simulate", "nv", "write", "550", "zz"}, 64},
      {"mac read", {"--simulate", "mac", "read"}, 0},
      {"efs get of a path too long",
       {"--simulate", "efs", "get", std::string(70, 'a'), Path("x")},
       64},
      {"config show of a missing file",
       {"config", "show", "/nonexistent/download.xml"},
       2,
       "No such file or directory"},
      {"package extract", {"package", "extract", Path("extracted")}, 0},
      {"web-version of the simulated router", {"--simulate", "web-version"}, 0},
      {"backups of an empty archive", {"backups", "--archive", Path("archive")}, 0},
      {"backups of an archive that is not there",
       {"backups", "--archive", Path("no-archive")},
       66,
       "does not exist"},
      {"backup from a device that is not there",
       {"--device", "/nonexistent/tty", "backup", "--to", Path("b")},
       69},
      {"update through a fixed device path",
       {"--device", "/x", "update", "--yes"},
       64,
       "cannot use --device"},
      {"update finding no router in time",
       {"--device-dir", empty_dir, "update", "--yes", "--timeout", "1"},
       69,
       "no router found in 1 s"},
      {"watch finding no router in time",
       {"--device-dir", empty_dir, "watch", "--timeout", "1"},
       69,
       "no router found in 1 s"},
      {"more simulated routers than channels",
       {"--simulate", "9", "update", "--all", "--yes"},
       64,
       "--simulate takes 1 to 8 routers, not 9"},
      {"update --all naming one router", {"--port", "3", "update", "--all", "--yes"}, 64, "--all"},
      {"watch --all finding no router in time",
       {"--device-dir", empty_dir, "watch", "--all", "--timeout", "1"},
       69,
       "no router found in 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Velto(c.args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    const nlohmann::json result = CheckContract(r);
    if (c.exit_status != 0) {
      EXPECT_NE(r.err, "") << "a failure must say why on standard error";
      if (result.is_object() && result["error"].is_string()) {
        EXPECT_NE(result["error"].get<std::string>().find(c.says), std::string::npos)
            << result.dump();
      }
    }
  }
}

// The package and the port the user names are the ones used; a named port that does not hold the
// router is never swapped for the one that does.
TEST_F(CliContract, TheNamedPackageAndPortAreTheOnesUsed) {
  // A package folder that lacks a file: a command that uses it fails naming it, whichever of the
  // two --package options named it.
  const fs::path package = temp_.path() / "package";
  ASSERT_EQ(Velto({"package", "extract", package.string()}).exit_status, 0);
  fs::remove(package / "dsp2.mbn");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--package", package.string(), "--device-dir", Path("empty"), "update", "--yes"},
           {"--device-dir", Path("empty"), "update", "--yes", "--package", package.string()},
           {"--package", package.string(), "config", "show"}}) {
    const ProcessResult r = Velto(args);
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("dsp2.mbn"), std::string::npos) << r.err;
    CheckContract(r);
  }

  // A device directory whose diagnostic port 12 leads nowhere a test could break: --port 14,
  // which nothing answers on, is looked for until the time runs out; port 12 is never probed.
  const fs::path dir = temp_.path() / "host";
  fs::create_directories(dir / "ports");
  std::ofstream(dir / "tty");
  fs::create_symlink(dir / "tty", dir / "ports" / "Mobile WiFi Diagnostics Interface (COM12)");
  const ProcessResult named =
      Velto({"--device-dir", dir.string(), "--port", "14", "update", "--yes", "--timeout", "1"});
  EXPECT_EQ(named.exit_status, 69) << named.out << named.err;
  EXPECT_EQ(named.err.find("router found on port 12"), std::string::npos) << named.err;
  CheckContract(named);

  // Two routers and a port number: the number could not follow its router through a restart.
  fs::create_symlink(dir / "tty", dir / "ports" / "Mobile WiFi Diagnostics Interface (COM14)");
  const ProcessResult two =
      Velto({"--device-dir", dir.string(), "--port", "14", "update", "--yes"});
  EXPECT_EQ(two.exit_status, 64) << two.out << two.err;
  EXPECT_NE(two.err.find("several routers are plugged in"), std::string::npos) << two.err;
  CheckContract(two);
}

TEST(CliHelp, HelpNamesEveryExitStatusAndExplainsOneCommand) {
  const ProcessResult all = RunProcess({VELTO_BINARY, "help"});
  EXPECT_EQ(all.exit_status, 0);
  for (const char* status :
       {"0 done", "1 the package does not fit", "2 failed", "3 declined", "64 usage",
        "66 a named folder", "69 no router found", "75 the router is in use", "130 interrupted"}) {
    EXPECT_NE(all.out.find(status), std::string::npos) << status << all.out;
  }
  const ProcessResult update = RunProcess({VELTO_BINARY, "help", "update"});
  EXPECT_EQ(update.exit_status, 0);
  EXPECT_NE(update.out.find("--timeout"), std::string::npos) << update.out;
  EXPECT_EQ(update.out.find("button"), std::string::npos) << update.out;
  const ProcessResult unknown = RunProcess({VELTO_BINARY, "help", "updat"});
  EXPECT_EQ(unknown.exit_status, 64);
  EXPECT_NE(unknown.err.find("did you mean 'update'"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace velto::testing
