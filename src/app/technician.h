#pragma once

// What the commands that talk to the router (info, nv, efs, mac) share: opening the router's port
// and reporting a command's result or its failure the same way.

#include <string>

#include "app/cli.h"
#include "commands/packet.h"

namespace velto::app {

// Checks that the options name one port (or that discovery finds the router) and, for a command
// that changes the router, one router, and gives the packet the settings they carry. Otherwise
// tells why and gives the exit status to return.
inline bool PrepareRouterPort(CommandContext& ctx, CPacket& packet, int& exit_status,
                              bool changes_router = false) {
  exit_status = ctx.RequirePort();
  // NV and EFS commands keep to the port they open: the router is never restarted.
  if (exit_status == kExitOk && changes_router) {
    exit_status = ctx.RequireOneRouter(RouterRestarts::kNever);
  }
  if (exit_status != kExitOk) return false;
  if (!ctx.options().spc.empty()) packet.SetServiceProgrammingCode(ctx.options().spc);
  packet.SetLinkTiming(ctx.link_timing());
  return true;
}

// Opens the port the options name. On failure tells why and gives the exit status to return.
inline bool OpenRouterPort(CommandContext& ctx, CPacket& packet, int& exit_status,
                           bool changes_router = false) {
  if (!PrepareRouterPort(ctx, packet, exit_status, changes_router)) return false;
  if (!packet.OpenPort(ctx.port_number())) {
    ctx.AddResult({{"port", ctx.PortJson(ctx.port_number())}});
    exit_status =
        ctx.Fail(ctx.OpenFailureStatus(), "cannot open " + ctx.port_label(), ctx.OpenAdvice());
    return false;
  }
  ctx.AddResult({{"port", ctx.PortJson(ctx.port_number())}});
  return true;
}

// The reason of a failed command: its sentence when it left a new one, else what the router's
// answer meant (router-reported errors leave LastError as it was).
inline std::string FailureReason(const CPacket& packet, const std::string& error_before,
                                 const std::string& otherwise) {
  const std::string& now = packet.LastError();
  return !now.empty() && now != error_before ? now : otherwise;
}

inline int PrintFailure(CommandContext& ctx, const nlohmann::ordered_json& result,
                        const std::string& error) {
  ctx.AddResult(result);
  return ctx.Fail(kExitFailure, error);
}

}  // namespace velto::app
