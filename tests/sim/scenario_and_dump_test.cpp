// The scenario file reader, and velto-sim's state dump on request and on exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "sim/config.h"
#include "sim_host.h"

namespace velto::sim::testing {
namespace {

// Folder named by the build's VELTO_SIM_FIXTURES define; scenario_good.json is read from it by the
// parser test and by the program test.
const std::filesystem::path kFixtures = VELTO_SIM_FIXTURES;

// Returns the whole file as text; a file that cannot be opened gives an empty string, not an
// error.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each case must make ParseScenario return false and leave a message containing the fragment; a
// substring match lets the message carry more words. The cases cover misspelt keys at each level
// and numbers out of range (4294967296 is 2^32, one past the largest 32-bit ESN; item 70000
// exceeds 65535). They also cover wrong value types, unplaced given together with a location, a
// top level that is not an object, and truncated JSON.
TEST(SimScenario, RejectsWhatItDoesNotKnow) {
  struct Case {
    const char* doc;
    const char* error;  // a part of the message that names the problem
  } cases[] = {
      {R"({"routr": {}})", "unknown key routr"},
      {R"({"router": {"esn_number": 1}})", "unknown router key esn_number"},
      {R"({"faults": [{"kind": "silence", "tims": 2}]})", "unknown fault key tims"},
      {R"({"faults": [{"kind": "slence"}]})", "unknown fault kind"},
      {R"({"faults": [{"match": "01"}]})", "needs a kind"},
      {R"({"router": {"esn": "12x"}})", "esn"},
      {R"({"router": {"esn": 4294967296}})", "esn"},
      {R"({"router": {"nv": {"70000": "01"}}})", "65535"},
      {R"({"router": {"imei": "12345"}})", "imei"},
      {R"({"router": {"start_mode": "flying"}})", "start_mode"},
      {R"({"router": {"diag_service": 7}})", "string"},
      {R"({"router": {"location": "1 1"}})", "location"},
      {R"({"router": {"location": ""}})", "location"},
      {R"({"router": {"location": 3}})", "location"},
      {R"({"router": {"unplaced": 1}})", "unplaced"},
      {R"({"router": {"unplaced": true, "location": "1-2"}})", "placed or not"},
      {R"([1, 2])", "object"},
      {R"({"router": )", "parse"},
  };
  for (const auto& c : cases) {
    SimConfig cfg;
    std::string error;
    EXPECT_FALSE(ParseScenario(c.doc, cfg, error)) << c.doc;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.doc << " gave: " << error;
  }
}

// An unplaced router publishes its ports without a place, in every mode; a placed one gives each
// port its place.
TEST(SimScenario, UnplacedRouterPublishesNoPlace) {
  // Both settings run in one test, each with its own folder and router, so ports published by one
  // cannot be counted by the other.
  for (const bool unplaced : {false, true}) {
    SCOPED_TRACE(unplaced ? "unplaced" : "placed");
    TempDir dir;
    SimConfig cfg;
    std::string error;
    ASSERT_TRUE(ParseScenario(unplaced ? R"({"router": {"unplaced": true}})" : "{}", cfg, error))
        << error;
    EXPECT_EQ(cfg.unplaced, unplaced);
    Router router(cfg, dir.path());
    ASSERT_TRUE(router.Start(error)) << error;
    for (const Mode mode : {Mode::kNormal, Mode::kBootLoader}) {
      // The router starts in normal mode, so only the boot-loader pass needs a replug.
      if (mode != Mode::kNormal) router.Replug(mode);
      ASSERT_TRUE(router.WaitForMode(mode, 5000));
      std::size_t ports = 0, places = 0;
      // A port counts as placed when an entry with the same file name exists under locations; a
      // placed router must have one for every port.
      for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/ports")) {
        ++ports;
        places +=
            std::filesystem::exists(dir.path() + "/locations/" + e.path().filename().string());
      }
      EXPECT_GT(ports, 0u);
      EXPECT_EQ(places, unplaced ? 0u : ports);
    }
    router.Stop();
  }
}

// A router that boots its new firmware slowly, whatever its other mode changes take.
TEST(SimScenario, ResetReturnTimeIsItsOwnSetting) {
  // reset_return_ms has no default value, and setting it must not change reenumerate_ms; a
  // negative value is rejected with a message that names the key.
  SimConfig cfg;
  std::string error;
  EXPECT_FALSE(cfg.reset_return_ms.has_value());
  ASSERT_TRUE(
      ParseScenario(R"({"router": {"reenumerate_ms": 500, "reset_return_ms": 40000}})", cfg, error))
      << error;
  EXPECT_EQ(cfg.reenumerate_ms, 500u);
  EXPECT_EQ(cfg.reset_return_ms, 40000u);
  EXPECT_FALSE(ParseScenario(R"({"router": {"reset_return_ms": -1}})", cfg, error));
  EXPECT_NE(error.find("reset_return_ms"), std::string::npos) << error;
}

TEST(SimScenario, GoodFileSetsTheRouterAndItsFaults) {
  SimConfig cfg;
  std::string error;
  ASSERT_TRUE(ParseScenario(ReadFile(kFixtures / "scenario_good.json"), cfg, error)) << error;
  EXPECT_EQ(cfg.esn, 0x12345678u);
  EXPECT_EQ(cfg.imei, "359999000000017");
  EXPECT_EQ(cfg.versions[0], "MW02.00.01.00");
  // Index 0 is the only version the fixture sets; comparing index 1 with a default-built SimConfig
  // checks that partial lists are merged, not replaced.
  EXPECT_EQ(cfg.versions[1], SimConfig{}.versions[1]);  // the rest keep their defaults
  EXPECT_EQ(cfg.nv.at(20207), (Bytes{0xCA, 0x11}));
  EXPECT_EQ(cfg.inactive_nv, std::set<std::uint16_t>{4678});
  EXPECT_EQ(cfg.diag_port, 21);
  ASSERT_EQ(cfg.faults.size(), 2u);
  EXPECT_EQ(cfg.faults[0].kind, Fault::Kind::kSilence);
  EXPECT_EQ(cfg.faults[0].match, Bytes{0x01});
  EXPECT_EQ(cfg.faults[1].kind, Fault::Kind::kGap);
  EXPECT_EQ(cfg.faults[1].gap_ms, 25u);
  EXPECT_EQ(cfg.faults[1].split_at, 3u);
}

// velto-sim from the build tree (beside this test's folder), or VELTO_SIM.
std::string SimProgram() {
  // A non-empty VELTO_SIM wins; otherwise the path is built from /proc/self/exe, e.g.
  // build/tests/sim_tests gives build/sim/velto-sim.
  if (const char* env = std::getenv("VELTO_SIM"); env && *env) return env;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "sim" / "velto-sim").string();
}

// Runs the program as a child process whose standard output goes to a pipe; the destructor kills
// and reaps it unless Stop already did.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // Child branch: stdout becomes the pipe's write end. execv does not search PATH, so argv[0]
    // must be a path. Exit code 127 marks a failed exec.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Waits for the "ready" line the program prints once its ports are published.
  bool WaitReady() {
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0 && ::read(out_, &c, 1) == 1) {
      if (c == '\n') return line.rfind("ready ", 0) == 0;
      line.push_back(c);
    }
    return false;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Exit status after SIGTERM, or -1.
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Polls every 10 ms for up to 30 s. A parse failure, as from a partly written file, is retried. On
// timeout it returns a null json, which the callers check with is_null.
nlohmann::json WaitForDump(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(path);
    if (in) {
      try {
        return nlohmann::json::parse(in);
      } catch (const nlohmann::json::exception&) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(SimProgram, DumpsItsStateOnRequestAndOnExit) {
  const std::string program = SimProgram();
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
  TempDir dir, out;
  const std::string dump = out.path() + "/dump.json";
  SimProcess sim({program, "--device-dir", dir.path(), "--scenario",
                  (kFixtures / "scenario_good.json").string(), "--dump", dump, "--flash-dir",
                  out.path() + "/flash"});
  ASSERT_TRUE(sim.WaitReady());
  ASSERT_TRUE(
      std::filesystem::exists(dir.path() + "/ports/Mobile WiFi Diagnostics Interface (COM21)"));

  // On request: the scenario's router, and its port in the history.
  sim.Signal(SIGUSR1);
  const auto first = WaitForDump(dump);
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["mode"], "normal");
  EXPECT_EQ(first["esn"], 0x12345678u);
  EXPECT_EQ(first["imei"], "359999000000017");
  EXPECT_EQ(first["nv"]["20207"].get<std::string>().substr(0, 5), "CA 11");
  EXPECT_NE(first["history"].dump().find("COM21"), std::string::npos);

  // A host changes an item; the dump at exit has it.
  {
    Host host(dir.path() + "/ports/Mobile WiFi Diagnostics Interface (COM21)");
    ASSERT_TRUE(host.ok());
    // A 133-byte request whose bytes 1-2 carry item 20207 (0x4EEF) low byte first and whose data
    // starts with 0x5A at byte 3; the rest stays zero. The reply is expected to echo 0x27 as its
    // first byte.
    Bytes write(133, 0);
    write[0] = 0x27;
    write[1] = 0xEF;  // item 20207
    write[2] = 0x4E;
    write[3] = 0x5A;
    EXPECT_EQ(host.Ask(write, false).at(0), 0x27);
  }
  // Removing the dump from the SIGUSR1 request means the next wait can only find the file written
  // at exit.
  std::filesystem::remove(dump);
  EXPECT_EQ(sim.Stop(), 0);
  const auto last = WaitForDump(dump);
  ASSERT_FALSE(last.is_null());
  // Item data is dumped as spaced hex, so the new first bytes read "5A 00".
  EXPECT_EQ(last["nv"]["20207"].get<std::string>().substr(0, 5), "5A 00");
  EXPECT_FALSE(
      std::filesystem::exists(dir.path() + "/ports/Mobile WiFi Diagnostics Interface (COM21)"));
}

TEST(SimProgram, BadScenarioIsAUsageError) {
  const std::string program = SimProgram();
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
  TempDir dir;
  const std::string scenario = dir.path() + "/bad.json";
  // An unknown router key makes the scenario invalid; the program must exit with 64, the sysexits
  // usage-error status, and its stderr is discarded.
  std::ofstream(scenario) << R"({"router": {"colour": "blue"}})";
  const std::string cmd = "'" + program + "' --device-dir '" + dir.path() + "' --scenario '" +
                          scenario + "' 2>/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 64);
}

}  // namespace
}  // namespace velto::sim::testing
