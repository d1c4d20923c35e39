// velto flash against a simulated router with a Sahara boot ROM: reached by the firmware's own
// switch from normal mode, and found waiting in the boot ROM with an image pending.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/elf_programmer.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

TEST(VeltoFlash, SaharaRomReachedBySwitchOrFoundWaiting) {
  TempFolder temp("velto-flash");
  // The built package with the programmer a Sahara ROM takes (the sample's is a DMSS image).
  const fs::path package = temp.path() / "package";
  fs::copy(VELTO_PACKAGE_FOR_TESTS, package);
  const auto elf = ElfProgrammer(9000);
  std::ofstream(package / "armprg.bin", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));

  const std::string scenarios[] = {
      R"({"router": {"boot_loader": "sahara"}})",
      R"({"router": {"start_mode": "boot_loader", "boot_loader": "sahara", "sahara_mode": 0}})",
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario);
    const std::string file = temp.Write("scenario.json", scenario);
    const ProcessResult r =
        RunProcess({VELTO_BINARY, "--simulate", "--sim-scenario", file, "flash", "--yes",
                    "--loader", "sahara", "--package", package.string()},
                   {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + temp.path().string()}, 120000);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("flashed "), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace velto::testing
