// velto web-version: the router's version through its web interface, the way the tool asks when
// the router shows no diagnostic port (it is a network device to the PC then).
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "host/web_version.h"
#include "platform/devdir/host_services.h"

namespace velto::app {
namespace {

int RunWebVersion(CommandContext& ctx) {
  const auto& dir = ctx.options().device_dir;
  auto network =
      dir.empty() ? platform::MakeSystemNetwork() : platform::devdir::MakeDeviceDirNetwork(dir);
  host::WebVersionQuery query(*network, ctx.clock());
  query.FindRouterAddress();
  nlohmann::ordered_json result;
  if (query.router_address().empty()) {
    const std::string why =
        "no router address: no network adapter with the host's address has a gateway";
    return ctx.Fail(kExitFailure, why);
  }
  result["router"] = query.router_address();
  const auto answer = query.QueryWebVersion();
  if (!answer) {
    ctx.Print(result, "router: " + query.router_address() + "\n");
    return ctx.Fail(kExitFailure, "the web interface did not answer: " + query.error());
  }
  const std::string& version = *answer;
  result["version"] = version;
  result["version_key"] = query.version_key();
  result["imei"] = query.imei();
  // An empty reply, or one without the separators, leaves the texts empty: say so.
  const std::string shown = version.empty() ? std::string("(none in the router's reply)") : version;
  ctx.Print(result, "router: " + query.router_address() + "\nversion: " + shown +
                        "\nversion key: " + query.version_key() + "\nimei: " + query.imei() + '\n');
  return kExitOk;
}

}  // namespace

void RegisterWebVersionCommand(CLI::App& app, CommandRunner& runner) {
  auto* web = app.add_subcommand(
      "web-version", "Ask the router's web interface for its version, version key and IMEI");
  web->callback([&runner] { runner = [](CommandContext& ctx) { return RunWebVersion(ctx); }; });
}

}  // namespace velto::app
