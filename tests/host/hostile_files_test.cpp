// Files of the host environment that someone else may have put in place: a FIFO or a device
// where a package file or a device table belongs is refused at once, never waited on or read
// without end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/package_folder.h"
#include "host/package_table.h"
#include "host/usb_device_table.h"
#include "host/work_folder.h"
#include "host_temp_folder.h"
#include "support/guarded_fifo.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using velto::testing::GuardedFifo;

TEST(HostileFiles, DeviceTablesThatAreNoFilesAreReportedAndSkipped) {
  TempFolder dir;
  GuardedFifo fifo(dir.path() / "fifo.json");
  ASSERT_TRUE(fifo.made());
  fs::create_symlink("/dev/zero", dir.path() / "zero.json");
  const fs::path good = dir.path() / "good.json";
  test::WriteFile(good, R"({"devices": [{"id": "1e0e:9001", "ports": [{"interface": 1,
                            "role": "diagnostic"}]}]})");
  std::vector<std::string> problems;
  const auto table = UsbDeviceTable::Load({fifo.path(), dir.path() / "zero.json", good}, problems);
  EXPECT_FALSE(fifo.released()) << "the table reader waited on a FIFO";
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("fifo.json is not used: "), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("is a FIFO (named pipe), not a regular file"), std::string::npos)
      << problems[0];
  EXPECT_NE(problems[1].find("zero.json is a character device"), std::string::npos) << problems[1];
  EXPECT_EQ(table.RoleOf({0x1E0E, 0x9001}, 1), PortRole::kDiagnostic);
}

TEST(HostileFiles, APackageFolderWithAFifoForAFileIsRefused) {
  TempFolder dir;
  for (const auto& f : kPackageFiles) {
    fs::copy_file(test::BuildPackageFolder() / std::string(f.name),
                  dir.path() / std::string(f.name));
  }
  PackageFolder folder(dir.path());
  std::string problem;
  std::vector<std::string> extra;
  ASSERT_TRUE(folder.Check(problem, extra)) << problem;

  // Put in place after the check: the extraction reads a FIFO no more than a checked folder.
  fs::remove(dir.path() / "efs.mbn");
  GuardedFifo fifo(dir.path() / "efs.mbn");
  ASSERT_TRUE(fifo.made());
  TempFolder out;
  std::string error;
  EXPECT_FALSE(ExtractPackage(folder, out.path(), error));
  EXPECT_FALSE(fifo.released()) << "the package reader waited on a FIFO";
  EXPECT_NE(error.find("efs.mbn is a FIFO (named pipe), not a regular file"), std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(out.path() / "efs.mbn"));

  EXPECT_FALSE(folder.Check(problem, extra));
  EXPECT_NE(problem.find("holds package files that are not regular files: efs.mbn (a FIFO)"),
            std::string::npos)
      << problem;
}

}  // namespace
}  // namespace velto::host
