// velto nv read ITEM / nv write ITEM HEX: one NV item of the router.
#include <string>

#include "app/technician.h"
#include "link/byte_order.h"

namespace velto::app {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits, two per byte, at most 128 bytes; blanks, colons and dashes between bytes are
// allowed. The rest of the item is zero.
bool ParseItemData(const std::string& text, NvData& data, std::string& problem) {
  // Clearing first makes every byte past the parsed ones zero, so an empty text yields an all-zero
  // item and is accepted.
  data = {};
  std::size_t count = 0;
  int high = -1;
  for (const char c : text) {
    // A separator is skipped between bytes, but one inside a byte ends the parse: "a:b" sets high
    // to 10, the colon breaks out, and the check after the loop reports two digits per byte.
    if (c == ' ' || c == ':' || c == '-') {
      if (high >= 0) break;
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) {
      problem = std::string("not a hex digit: '") + c + "'";
      return false;
    }
    if (high < 0) {
      high = v;
      continue;
    }
    // Checked before storing, so the limit fails on the first byte past kNvDataSize rather than
    // writing outside the array.
    if (count == kNvDataSize) {
      problem = "an NV item holds at most 128 bytes";
      return false;
    }
    // Two digits combine high first: "1f" gives 1 * 16 + 15 = 31.
    data[count++] = static_cast<std::uint8_t>(high * 16 + v);
    high = -1;
  }
  if (high >= 0) {
    problem = "give two hex digits per byte";
    return false;
  }
  return true;
}

struct NvOptions {
  int item = 0;
  std::string hex;
};

int RunNvRead(CommandContext& ctx, const NvOptions& o) {
  CPacket packet(ctx.ports(), ctx.clock());
  int exit_status = kExitOk;
  if (!OpenRouterPort(ctx, packet, exit_status)) return exit_status;
  nlohmann::ordered_json result;
  result["item"] = o.item;
  NvData data{};
  std::uint16_t status = 0;
  // ITEM is range-checked to 0..65535 at parse time, so this cast loses nothing.
  const bool ok = packet.ReadNvItem(static_cast<std::uint16_t>(o.item), data, status);
  // The status is recorded before the success check, so a failed read still reports it.
  result["status"] = status;
  if (!ok) return PrintFailure(ctx, result, packet.LastError());
  result["data"] = link::HexText(data);
  ctx.Print(result, "item " + std::to_string(o.item) + ": " + link::HexText(data) + "\n");
  return kExitOk;
}

int RunNvWrite(CommandContext& ctx, const NvOptions& o) {
  NvData data{};
  std::string problem;
  // Parsing happens before the port is opened, so malformed hex is a usage error that never
  // touches the router.
  if (!ParseItemData(o.hex, data, problem)) {
    return ctx.Fail(kExitUsage, "nv write: " + problem);
  }
  CPacket packet(ctx.ports(), ctx.clock());
  int exit_status = kExitOk;
  if (!OpenRouterPort(ctx, packet, exit_status, true)) return exit_status;
  nlohmann::ordered_json result;
  result["item"] = o.item;
  std::uint16_t status = 0;
  const bool ok = packet.WriteNvItem(static_cast<std::uint16_t>(o.item), data, status);
  result["status"] = status;
  if (!ok) return PrintFailure(ctx, result, packet.LastError());
  result["data"] = link::HexText(data);
  ctx.Print(result, "item " + std::to_string(o.item) + " written\n");
  return kExitOk;
}

}  // namespace

void RegisterNvCommand(CLI::App& app, CommandRunner& runner) {
  // Both subcommands share one options object; require_subcommand(1) means only one of them fills
  // it and installs a runner.
  auto options = std::make_shared<NvOptions>();
  auto* nv = app.add_subcommand("nv", "Read or write one NV item of the router");
  nv->require_subcommand(1);

  auto* read = nv->add_subcommand("read", "Print the 128 data bytes of an NV item");
  read->add_option("ITEM", options->item, "NV item number")
      ->required()
      ->check(CLI::Range(0, 65535));
  read->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunNvRead(ctx, *options); };
  });

  auto* write = nv->add_subcommand("write", "Write an NV item (the data is padded with zeros)");
  write->add_option("ITEM", options->item, "NV item number")
      ->required()
      ->check(CLI::Range(0, 65535));
  write->add_option("HEX", options->hex, "Item data in hex, at most 128 bytes")->required();
  write->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunNvWrite(ctx, *options); };
  });
}

}  // namespace velto::app
