// The package and web commands as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "support/process.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the system temp directory, named by a random number, created
// on construction and removed with all it holds on destruction; removal errors land in an
// error_code, so a failed cleanup never throws from the destructor.
class Folder {
 public:
  Folder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("velto-app-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file in binary mode, so the comparison with the package's copy is byte for byte,
// with no line-ending changes.
std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tool with its temporary folder set to `temp`.
ProcessResult Velto(const fs::path& temp, std::vector<std::string> args) {
  // Runs the tool through env, so TMPDIR and VELTO_TIME_SCALE are set for the child alone; with
  // TMPDIR inside the test's folder, the work folder that config show reports lands there too.
  args.insert(args.begin(),
              {"/usr/bin/env", "TMPDIR=" + temp.string(), "VELTO_TIME_SCALE=0.05", VELTO_BINARY});
  return RunProcess(args);
}

TEST(VeltoPackage, ExtractWritesTheTwentyFilesAndConfigShowPreparesTheWorkFolder) {
  Folder temp;
  const fs::path out = temp.path() / "extracted";
  ProcessResult r = Velto(temp.path(), {"package", "extract", out.string()});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("wrote the 20 files of the built-in package"), std::string::npos) << r.out;
  int files = 0;
  // Each extracted file must match the same-named file of the test package, and the count must
  // come to exactly 20, so an extra or missing file fails.
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_TRUE(Read(e.path()) == Read(fs::path(VELTO_PACKAGE_FOR_TESTS) / e.path().filename()))
        << e.path();
    ++files;
  }
  EXPECT_EQ(files, 20);

  r = Velto(temp.path(), {"--json", "config", "show"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const auto json = nlohmann::json::parse(r.out);
  // The trailing empty component adds a separator, so the work folder ends in one, as
  // package_folder is printed, and download.xml can be appended directly.
  const std::string work = (temp.path() / "VeltoUpdate" / "").string();
  EXPECT_EQ(json["file"], work + "download.xml");
  EXPECT_EQ(json["package_folder"], work);
  EXPECT_EQ(json["valid"], true);

  // An outside package is checked the same way: a missing file stops the command.
  fs::remove(out / "dsp2.mbn");
  // Exit 2 with no "again" folder shows the package is checked before anything is written.
  r = Velto(temp.path(),
            {"--package", out.string(), "package", "extract", (temp.path() / "again").string()});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("lacks 1 of the twenty package files: dsp2.mbn"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(temp.path() / "again"));
}

TEST(VeltoWebVersion, AsksTheSimulatedRouter) {
  Folder temp;
  const ProcessResult r = Velto(temp.path(), {"--simulate", "web-version"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("router: 127.0.0.1:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nversion: MW"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nversion key: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nimei: 861234567890123\n"), std::string::npos) << r.out;

  // A device directory without a router address.
  const ProcessResult none =
      Velto(temp.path(), {"--device-dir", temp.path().string(), "web-version"});
  EXPECT_EQ(none.exit_status, 2);
  EXPECT_NE(none.err.find("velto: no router address"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace velto::testing
