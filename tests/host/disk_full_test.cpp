// A disk that fills while the package is written: the extraction fails, says so, and leaves no
// cut file behind. The file size limit of a child process plays the full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/package_table.h"
#include "host/work_folder.h"
#include "host_temp_folder.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;

TEST(DiskFull, ExtractionFailsAndLeavesNoCutFile) {
  test::TempFolder temp;
  // The limit lets the first files through and stops at the first one larger than all of them.
  auto sizes = platform::MakeEmbeddedPackage();
  std::uintmax_t limit = 0;
  std::size_t stops_at = 0;
  for (std::size_t i = 0; i < kPackageFiles.size(); ++i) {
    const std::uintmax_t size = sizes->Find(kPackageFiles[i].id)->size();
    if (i > 0 && size > limit) {
      stops_at = i;
      break;
    }
    limit = std::max(limit, size);
  }
  if (stops_at == 0) GTEST_SKIP() << "no package file is larger than the ones before it";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    const rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto package = platform::MakeEmbeddedPackage();
    std::string error;
    const bool ok = ExtractPackage(*package, temp.path(), error);
    (void)!::write(pipe_fds[1], error.data(), error.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string error;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
    error.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the extraction reported success on a full disk";
  // The file and the system's own reason.
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_NE(error.find(std::string(": ") + std::strerror(EFBIG)), std::string::npos) << error;

  // Every file left is whole; the one that did not fit is gone.
  int whole = 0;
  for (const auto& e : fs::directory_iterator(temp.path())) {
    const std::string name = e.path().filename().string();
    const auto* file = std::find_if(kPackageFiles.begin(), kPackageFiles.end(),
                                    [&](const PackageFile& f) { return f.name == name; });
    ASSERT_NE(file, kPackageFiles.end()) << name;
    EXPECT_EQ(fs::file_size(e.path()), sizes->Find(file->id)->size()) << name;
    ++whole;
  }
  EXPECT_EQ(whole, static_cast<int>(stops_at));
  EXPECT_NE(error.find(std::string(kPackageFiles[stops_at].name)), std::string::npos) << error;
}

}  // namespace
}  // namespace velto::host
