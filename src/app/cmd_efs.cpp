// velto efs get PATH FILE / efs put FILE PATH: copy one file out of or into the router's EFS2
// file system (the transfer itself is the calibration library's).
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/technician.h"
#include "calibration/efs_transfer.h"
#include "commands/efs_codec.h"
#include "platform/bounded_file.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

// Well above the router's whole EFS2 partition (160 blocks of 128 KiB): no file it holds comes
// near this, and the 32-bit offsets of its write requests go no further than 4 GiB anyway.
constexpr std::uint64_t kMaxEfsFileBytes = 32u << 20;

struct EfsOptions {
  std::string remote;
  std::string local;
};

// Writes the file beside its final name first, so a failure never leaves half a file.
bool SaveLocalFile(const std::string& name, const std::vector<std::uint8_t>& data,
                   std::string& error) {
  const fs::path target(name);
  fs::path temp = target;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      error = "cannot write " + name;
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    error = "cannot write " + name;
    return false;
  }
  return true;
}

int RunEfsGet(CommandContext& ctx, const EfsOptions& o) {
  if (!efs::PathFits(o.remote)) {
    return ctx.Fail(kExitUsage, "efs get: the router takes paths of at most 60 bytes");
  }
  CPacket packet(ctx.ports(), ctx.clock());
  int exit_status = kExitOk;
  if (!OpenRouterPort(ctx, packet, exit_status)) return exit_status;
  nlohmann::ordered_json result;
  result["path"] = o.remote;
  result["file"] = o.local;

  std::vector<std::uint8_t> data;
  std::string problem;
  calibration::GetEfsFile(packet, o.remote, data, problem);
  if (problem.empty()) SaveLocalFile(o.local, data, problem);
  if (!problem.empty()) return PrintFailure(ctx, result, problem);
  result["bytes"] = data.size();
  ctx.Print(result,
            o.remote + ": " + std::to_string(data.size()) + " bytes saved to " + o.local + "\n");
  return kExitOk;
}

int RunEfsPut(CommandContext& ctx, const EfsOptions& o) {
  if (!efs::PathFits(o.remote)) {
    return ctx.Fail(kExitUsage, "efs put: the router takes paths of at most 60 bytes");
  }
  // Read before the router is touched: only a regular file (a FIFO would hold the command, a
  // device never end), and never more than the router's file system could take.
  std::vector<std::uint8_t> data;
  std::string unreadable;
  if (!platform::ReadBoundedFile(fs::path(o.local), kMaxEfsFileBytes, platform::FinalLink::kFollow,
                                 data, unreadable)) {
    return ctx.Fail(kExitFailure, unreadable);
  }

  CPacket packet(ctx.ports(), ctx.clock());
  int exit_status = kExitOk;
  if (!OpenRouterPort(ctx, packet, exit_status, true)) return exit_status;
  nlohmann::ordered_json result;
  result["file"] = o.local;
  result["path"] = o.remote;

  bool as_item = false;
  std::string problem;
  calibration::PutEfsFile(packet, o.remote, data, o.local, as_item, problem);
  if (!problem.empty()) return PrintFailure(ctx, result, problem);
  result["bytes"] = data.size();
  result["item_file"] = as_item;
  ctx.Print(result, std::to_string(data.size()) + " bytes written to " + o.remote + "\n");
  return kExitOk;
}

}  // namespace

void RegisterEfsCommand(CLI::App& app, CommandRunner& runner) {
  auto options = std::make_shared<EfsOptions>();
  auto* efs_cmd = app.add_subcommand("efs", "Copy a file out of or into the router's file system");
  efs_cmd->require_subcommand(1);

  auto* get = efs_cmd->add_subcommand("get", "Copy a router file to a local file");
  get->add_option("PATH", options->remote, "Path on the router")->required();
  get->add_option("FILE", options->local, "Local file to write")->required();
  get->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunEfsGet(ctx, *options); };
  });

  auto* put = efs_cmd->add_subcommand("put", "Copy a local file to the router");
  put->add_option("FILE", options->local, "Local file to read")->required();
  put->add_option("PATH", options->remote, "Path on the router")->required();
  put->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunEfsPut(ctx, *options); };
  });
}

}  // namespace velto::app
