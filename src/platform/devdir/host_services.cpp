/*
 * Supplies device-directory versions of Network and ProgramLauncher, each wrapping the system's
 * own implementation. The network reports a loopback host and takes its only adapter's gateway
 * from the directory on every Adapters call, but connects through the system unchanged. The
 * launcher maps a program path to an entry under programs/ and passes that path, with the same
 * arguments, to the system launcher.
 */
#include "platform/devdir/host_services.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/devdir/device_dir.h"

namespace velto::platform::devdir {
namespace fs = std::filesystem;

namespace {

// Characters go through unsigned char because passing a negative char to tolower is undefined.
std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class DeviceDirNetwork final : public Network {
 public:
  explicit DeviceDirNetwork(std::string dir) : dir_(std::move(dir)), system_(MakeSystemNetwork()) {}

  std::optional<std::string> HostAddress() override { return std::string(kHost); }
  std::vector<NetworkAdapter> Adapters() override {
    const auto gateway = Gateway(dir_);
    // With no usable gateway file there are no adapters at all.
    if (!gateway) return {};
    return {{std::string(kHost), *gateway}};
  }
  std::unique_ptr<TcpConnection> Connect(const std::string& host, std::uint16_t port,
                                         std::uint32_t timeout_ms, std::string& error) override {
    // The host is not rewritten: the caller connects to whatever address it was given.
    return system_->Connect(host, port, timeout_ms, error);
  }

 private:
  static constexpr const char* kHost = "127.0.0.1";
  std::string dir_;
  std::unique_ptr<Network> system_;
};

class DeviceDirLauncher final : public ProgramLauncher {
 public:
  explicit DeviceDirLauncher(std::string dir)
      : dir_(std::move(dir)), system_(MakeSystemLauncher()) {}

  bool Start(const fs::path& program, const std::vector<std::string>& args,
             std::string& error) override {
    fs::path stand_in;
    // When Resolve fails, error is already set and the system launcher is never called.
    if (!Resolve(program, stand_in, error)) return false;
    return system_->Start(stand_in, args, error);
  }
  bool RunAndWait(const fs::path& program, const std::vector<std::string>& args, int& exit_code,
                  std::string& error) override {
    fs::path stand_in;
    if (!Resolve(program, stand_in, error)) return false;
    return system_->RunAndWait(stand_in, args, exit_code, error);
  }

 private:
  bool Resolve(const fs::path& program, fs::path& stand_in, std::string& error) const {
    // The program's path may be a Windows one even on Linux: take the name after the last
    // separator of either kind.
    std::string name = program.string();
    // Both separators are searched, e.g. "C:\Tools\SCSI.exe" gives "SCSI.exe", which becomes
    // "scsi" two steps later.
    const auto slash = name.find_last_of("/\\");
    const bool bare = slash == std::string::npos;
    if (!bare) name = name.substr(slash + 1);
    std::string wanted = Lower(name);
    // The suffix is stripped after lowercasing, so ".EXE" goes too. An entry named "scsi.exe"
    // would then no longer match "scsi".
    if (wanted.ends_with(".exe")) wanted.resize(wanted.size() - 4);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(dir_) / "programs", ec)) {
      const std::string entry = e.path().filename().string();
      // The comparison ignores case on both sides. If two entries differ only in case, directory
      // order decides which one is taken.
      if (!entry.starts_with(".") && Lower(entry) == wanted) {
        stand_in = e.path();
        return true;
      }
    }
    // A bare name with no entry is passed on unchanged, so the system launcher looks it up itself.
    if (bare) {
      stand_in = program;
      return true;
    }
    // A path with a folder whose name the directory lacks fails rather than running the real
    // program.
    error = kProgramNotFound;
    return false;
  }

  std::string dir_;
  std::unique_ptr<ProgramLauncher> system_;
};

}  // namespace

std::unique_ptr<Network> MakeDeviceDirNetwork(std::string dir) {
  return std::make_unique<DeviceDirNetwork>(std::move(dir));
}

std::unique_ptr<ProgramLauncher> MakeDeviceDirLauncher(std::string dir) {
  return std::make_unique<DeviceDirLauncher>(std::move(dir));
}

}  // namespace velto::platform::devdir
