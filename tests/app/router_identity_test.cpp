// Several routers on one PC, their updates cut off in the middle of the flash: no run, flag or
// saved copy gives one router another's calibration, and the archive files each copy under the
// router its own records name.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/simulated_routers.h"
#include "support/temp_folder.h"
#include "update/saved_backup.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

class RouterIdentity : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_.path() / "devices"); }
  std::vector<std::string> Env() const {
    return {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + temp_.path().string(),
            "XDG_DATA_HOME=" + (temp_ / "data")};
  }
  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.begin(), {VELTO_BINARY, "--device-dir", temp_ / "devices"});
    return args;
  }
  ProcessResult Velto(const std::vector<std::string>& args) {
    return RunProcess(Args(args), Env(), 120000);
  }
  fs::path Archive() const { return temp_.path() / "data" / "velto" / "calibration"; }

  // Every archive entry, by the folder it is filed in, with the IMEI its own records hold.
  std::vector<std::pair<std::string, std::string>> ArchivedOwners() const {
    std::vector<std::pair<std::string, std::string>> owners;
    std::error_code ec;
    for (const auto& router : fs::directory_iterator(Archive(), ec)) {
      for (const auto& entry : fs::directory_iterator(router.path(), ec)) {
        if (!entry.is_directory()) continue;
        owners.emplace_back(router.path().filename().string(),
                            update::BackupContentImei(entry.path()));
      }
    }
    return owners;
  }
  // The newest archive entry of the router with this IMEI.
  fs::path EntryOf(const std::string& imei) const {
    fs::path newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Archive() / imei, ec)) {
      if (entry.is_directory() && entry.path() > newest) newest = entry.path();
    }
    return newest;
  }

  TempFolder temp_{"velto-identity"};
};

// Both routers restart in the middle of an image, as a router does when its update is cut off
// there: each waits in its boot loader, unable to say who it is, and each has a copy saved. The
// tool never chooses between them, even with --force; each takes its own copy back when the user
// names it, and a copy of the other router is refused once the router answers after the flash.
TEST_F(RouterIdentity, TwoInterruptedRoutersNeverTakeEachOthersCalibration) {
  SimulatedRouters sim(temp_, 2,
                       R"({"faults": [{"kind": "reset_mid_image", "after_bytes": 1000}], )"
                       R"("router": {"location": "1-1.3", )"
                       R"("nv": {"6700": "11 22 33 44", "4700": "55 66"}}})");
  ASSERT_TRUE(sim.Ready());
  const auto before = sim.States();
  ASSERT_NE(before[0]["nv"], before[1]["nv"]);
  const std::string at[2] = {"1-1.3", "1-1.3.2"};

  const ProcessResult interrupted = Velto({"--json", "update", "--all", "--yes"});
  ASSERT_EQ(interrupted.exit_status, 2) << interrupted.out << interrupted.err;
  ASSERT_NE(interrupted.err.find("2 of 2 routers were not updated"), std::string::npos)
      << interrupted.err;
  // Each copy is archived under the router its own records name.
  for (const auto& [folder, owner] : ArchivedOwners()) EXPECT_EQ(folder, owner);
  const auto stopped = sim.States();

  std::string choice;  // what the runs told the user to do
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "with --force" : "without --force");
    std::vector<std::string> args = {"--json", "update", "--all", "--yes"};
    if (force) args.push_back("--force");
    const ProcessResult r = Velto(args);
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("does not choose between routers"), std::string::npos) << r.err;
    choice = r.err;
    const auto now = sim.States();
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(now[k]["flash"], stopped[k]["flash"]) << at[k] << " was written";
      EXPECT_EQ(now[k]["nv"], stopped[k]["nv"]) << at[k] << " was written";
    }
  }

  // The user names a copy, with the line the tool gave for each: the other router's is refused
  // once the router answers after the flash, before any of it is written; its own goes back.
  const std::string imei_a = before[0]["imei"], imei_b = before[1]["imei"];
  for (int k = 0; k < 2; ++k) {
    for (const std::string& imei : {imei_a, imei_b}) {
      EXPECT_NE(choice.find("IMEI " + imei + ": " + std::string(VELTO_BINARY) +
                            " --json --device-dir " + (temp_.path() / "devices").string() +
                            " --at " + at[k] + " repair --yes --from " + EntryOf(imei).string()),
                std::string::npos)
          << choice;
    }
  }
  const ProcessResult wrong = Velto({"--at", at[0], "repair", "--yes", "--from", EntryOf(imei_b)});
  EXPECT_EQ(wrong.exit_status, 2) << wrong.err;
  EXPECT_NE(wrong.err.find("not the one this calibration belongs to"), std::string::npos)
      << wrong.err;
  EXPECT_NE(sim.States()[0]["imei"], imei_b);
  for (int k = 0; k < 2; ++k) {
    const ProcessResult own =
        Velto({"--at", at[k], "repair", "--yes", "--from", EntryOf(k == 0 ? imei_a : imei_b)});
    EXPECT_EQ(own.exit_status, 0) << at[k] << own.err;
  }
  const auto after = sim.States();
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(at[k]);
    auto nv = after[k]["nv"], was = before[k]["nv"];
    // The factory-test flag is no calibration: a flash that did not finish takes it.
    nv.erase("453");
    was.erase("453");
    EXPECT_EQ(nv, was);
    EXPECT_EQ(after[k]["imei"], before[k]["imei"]);
    EXPECT_EQ(after[k]["wifi_mac"], before[k]["wifi_mac"]);
  }
  for (const auto& [folder, owner] : ArchivedOwners()) EXPECT_EQ(folder, owner);
}

}  // namespace
}  // namespace velto::testing
