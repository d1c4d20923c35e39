// velto mac read: the router's WiFi MAC address.
#include "app/technician.h"

namespace velto::app {
namespace {

// The command most of these routers answer; other firmware keeps the MAC elsewhere.
constexpr std::uint32_t kDefaultSelector = 3;

// Opens the router's port through OpenRouterPort and returns its exit status when that fails; the
// selector is recorded in the result even when the read fails.
int RunMacRead(CommandContext& ctx, std::uint32_t selector) {
  CPacket packet(ctx.ports(), ctx.clock());
  int exit_status = kExitOk;
  if (!OpenRouterPort(ctx, packet, exit_status)) return exit_status;
  nlohmann::ordered_json result;
  result["selector"] = selector;
  // The error text from before the read is kept so FailureReason can be handed both it and a
  // fallback text, for a reply that left no new error.
  const std::string before = packet.LastError();
  std::string mac;
  if (!packet.ReadMac(selector, mac)) {
    return PrintFailure(ctx, result,
                        FailureReason(packet, before, "the router's reply was not a MAC address"));
  }
  result["mac"] = mac;
  ctx.Print(result, "mac: " + mac + "\n");
  return kExitOk;
}

}  // namespace

void RegisterMacCommand(CLI::App& app, CommandRunner& runner) {
  // Held by shared pointer so the parse callback and the runner it installs can both still reach
  // the value after registration returns; it starts at 3.
  auto selector = std::make_shared<std::uint32_t>(kDefaultSelector);
  auto* mac = app.add_subcommand("mac", "The router's WiFi MAC address");
  mac->require_subcommand(1);
  auto* read = mac->add_subcommand("read", "Print the WiFi MAC address");
  // The range check keeps any accepted number within 16 bits.
  read->add_option("--selector", *selector,
                   "0 to 3: the maker command to ask; any other number: the NV item holding it")
      ->check(CLI::Range(0, 65535));
  read->callback([&runner, selector] {
    runner = [selector](CommandContext& ctx) { return RunMacRead(ctx, *selector); };
  });
}

}  // namespace velto::app
