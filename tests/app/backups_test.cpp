// velto backups against an archive that a real backup of the simulated router filled: the entry
// is listed whole with its router and version, a damaged one says so, an empty archive says that.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

class VeltoBackups : public ::testing::Test {
 protected:
  static ProcessResult Velto(std::vector<std::string> args) {
    args.insert(args.begin(), VELTO_BINARY);
    return RunProcess(args, {"VELTO_TIME_SCALE=0.05"});
  }
  TempFolder temp_{"velto-backups"};
  fs::path dir_ = temp_.path();
};

TEST_F(VeltoBackups, ListsEachEntryWithItsRouterVersionAndState) {
  const fs::path archive = dir_ / "archive";
  fs::create_directories(archive);
  const ProcessResult empty = Velto({"backups", "--archive", archive.string()});
  EXPECT_EQ(empty.exit_status, 0) << empty.err;
  EXPECT_NE(empty.out.find("(no backups yet)"), std::string::npos) << empty.out;

  const fs::path entry = archive / "861234567890123" / "20261216-120000Z";
  const ProcessResult taken = Velto({"--simulate", "backup", "--to", entry.string()});
  ASSERT_EQ(taken.exit_status, 0) << taken.out << taken.err;

  const ProcessResult listed = Velto({"--json", "backups", "--archive", archive.string()});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  const auto result = nlohmann::json::parse(listed.out);
  EXPECT_EQ(result["kind"], "result");
  ASSERT_EQ(result["backups"].size(), 1u) << listed.out;
  const auto& first = result["backups"][0];
  EXPECT_EQ(first["router"], "861234567890123");
  EXPECT_EQ(first["version"], "MW01.00.10.00");
  EXPECT_EQ(first["whole"], true) << first.dump();
  EXPECT_EQ(first["state"], "complete") << first.dump();

  // An update flashed its router and did not put the calibration back: the entry says so.
  std::ofstream(archive / "861234567890123" / "restore-pending") << "20261216-120000Z\n";
  const ProcessResult pending = Velto({"backups", "--archive", archive.string()});
  EXPECT_EQ(pending.exit_status, 0) << pending.err;
  EXPECT_NE(pending.out.find("ROUTER           TIME"), std::string::npos) << pending.out;
  EXPECT_NE(pending.out.find("restore pending"), std::string::npos) << pending.out;

  // A record file cut short after the backup: the entry is listed as damaged, with the reason.
  fs::resize_file(entry / "Channel0.nv", 100);
  const ProcessResult damaged = Velto({"backups", "--archive", archive.string()});
  EXPECT_EQ(damaged.exit_status, 0) << damaged.err;
  EXPECT_NE(damaged.out.find("861234567890123"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("DAMAGED: "), std::string::npos) << damaged.out;
}

}  // namespace
}  // namespace velto::testing
