// velto efs get PATH FILE / efs put FILE PATH: copy one file out of or into the router's EFS2
// file system. Item files travel whole in one request, regular files in 512-byte blocks.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "app/technician.h"
#include "commands/efs_codec.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

// Small files go in as item files, as the router's own calibration files are.
constexpr std::size_t kItemFileBelow = 106;
constexpr std::uint32_t kItemGetMax = 4096;
constexpr std::uint32_t kBlock = efs::kMaxWriteBlock;

struct EfsOptions {
  std::string remote;
  std::string local;
};

std::string ErrnoText(std::int32_t error) {
  return error == efs::kErrnoNoSuchFile ? "no such file on the router"
                                        : "the router reported error " + std::to_string(error);
}

// Reads a regular file with open, fstat, read and close; the file is closed on every path.
bool ReadRegularFile(CPacket& packet, const std::string& path, std::vector<std::uint8_t>& out,
                     std::string& error) {
  const std::string before = packet.LastError();
  std::int32_t fd = -1;
  if (!packet.EfsOpen(path, true, 0, fd)) {
    error = FailureReason(packet, before, "the router cannot open " + path);
    return false;
  }
  std::uint32_t size = 0;
  bool ok = packet.EfsFstat(fd, size);
  if (!ok) error = FailureReason(packet, before, "the router cannot tell the size of " + path);
  std::array<std::uint8_t, kBlock> block{};
  while (ok && out.size() < size) {
    std::int32_t length = 0;
    const auto offset = static_cast<std::uint32_t>(out.size());
    ok = packet.EfsRead(fd, kBlock, offset, length, block) && length > 0;
    if (!ok) {
      error = FailureReason(packet, before,
                            "the router cannot read " + path + " at " + std::to_string(offset));
      break;
    }
    out.insert(out.end(), block.begin(), block.begin() + length);
  }
  if (!packet.EfsClose() && ok) {
    error = FailureReason(packet, before, "the router cannot close " + path);
    ok = false;
  }
  return ok;
}

bool WriteRegularFile(CPacket& packet, const std::string& path,
                      const std::vector<std::uint8_t>& data, std::string& error) {
  const std::string before = packet.LastError();
  std::int32_t fd = -1;
  if (!packet.EfsOpen(path, false, 0, fd)) {
    error = FailureReason(packet, before, "the router cannot create " + path);
    return false;
  }
  bool ok = true;
  for (std::size_t offset = 0; ok && offset < data.size(); offset += kBlock) {
    const std::size_t n = std::min<std::size_t>(kBlock, data.size() - offset);
    ok = packet.EfsWrite(static_cast<std::uint32_t>(offset),
                         std::span<const std::uint8_t>(data).subspan(offset, n));
    if (!ok) {
      error = FailureReason(packet, before,
                            "the router cannot write " + path + " at " + std::to_string(offset));
    }
  }
  if (!packet.EfsClose() && ok) {
    error = FailureReason(packet, before, "the router cannot close " + path);
    ok = false;
  }
  return ok;
}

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
    std::cerr << "velto efs get: the router takes paths of at most 60 bytes\n";
    return kExitUsage;
  }
  CPacket packet(ctx.ports(), ctx.clock());
  int exit_status = kExitOk;
  if (!OpenRouterPort(ctx, packet, "efs get", exit_status)) return exit_status;
  nlohmann::ordered_json result;
  result["path"] = o.remote;
  result["file"] = o.local;

  const std::string before = packet.LastError();
  std::int32_t error = 0;
  std::uint32_t mode = 0;
  std::uint32_t size = 0;
  if (!packet.EfsStat(o.remote, error, mode, size)) {
    return PrintFailure(ctx, result, FailureReason(packet, before, ErrnoText(error)));
  }
  std::vector<std::uint8_t> data;
  std::string problem;
  const std::uint32_t type = mode & efs::kModeTypeMask;
  if (type == efs::kModeItemFile) {
    if (!packet.EfsGet(o.remote, kItemGetMax, 0, data)) {
      problem = FailureReason(packet, before, "the router cannot give out " + o.remote);
    }
  } else if (type == efs::kModeRegularFile) {
    ReadRegularFile(packet, o.remote, data, problem);
  } else {
    problem = o.remote + " is not a file";
  }
  if (problem.empty()) SaveLocalFile(o.local, data, problem);
  if (!problem.empty()) return PrintFailure(ctx, result, problem);
  result["ok"] = true;
  result["bytes"] = data.size();
  ctx.Print(result,
            o.remote + ": " + std::to_string(data.size()) + " bytes saved to " + o.local + "\n");
  return kExitOk;
}

int RunEfsPut(CommandContext& ctx, const EfsOptions& o) {
  if (!efs::PathFits(o.remote)) {
    std::cerr << "velto efs put: the router takes paths of at most 60 bytes\n";
    return kExitUsage;
  }
  std::ifstream in(o.local, std::ios::binary);
  if (!in) {
    std::cerr << "velto efs put: cannot read " << o.local << '\n';
    return kExitFailure;
  }
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "velto efs put: cannot read " << o.local << '\n';
    return kExitFailure;
  }
  if (data.size() > 0xFFFFFFFFu) {
    std::cerr << "velto efs put: " << o.local << " is larger than the router's files can be\n";
    return kExitFailure;
  }

  CPacket packet(ctx.ports(), ctx.clock());
  int exit_status = kExitOk;
  if (!OpenRouterPort(ctx, packet, "efs put", exit_status)) return exit_status;
  nlohmann::ordered_json result;
  result["file"] = o.local;
  result["path"] = o.remote;

  const std::string before = packet.LastError();
  std::int32_t error = 0;
  std::uint32_t mode = 0;
  std::uint32_t size = 0;
  bool as_item = false;
  if (packet.EfsStat(o.remote, error, mode, size)) {
    const std::uint32_t type = mode & efs::kModeTypeMask;
    if (type != efs::kModeItemFile && type != efs::kModeRegularFile) {
      return PrintFailure(ctx, result, o.remote + " is not a file");
    }
    as_item = type == efs::kModeItemFile;
  } else if (error == efs::kErrnoNoSuchFile) {
    as_item = data.size() < kItemFileBelow;
  } else {
    return PrintFailure(ctx, result, FailureReason(packet, before, ErrnoText(error)));
  }

  std::string problem;
  if (as_item) {
    const std::size_t capacity = CPacket::EfsPutCapacity(o.remote);
    if (data.size() > capacity) {
      return PrintFailure(ctx, result,
                          o.local + " has " + std::to_string(data.size()) +
                              " bytes; the router takes at most " + std::to_string(capacity) +
                              " bytes for the item file " + o.remote);
    }
    if (!packet.EfsPut(o.remote, data)) {
      problem = FailureReason(packet, before, "the router did not store " + o.remote);
    }
  } else {
    WriteRegularFile(packet, o.remote, data, problem);
  }
  if (!problem.empty()) return PrintFailure(ctx, result, problem);
  result["ok"] = true;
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
