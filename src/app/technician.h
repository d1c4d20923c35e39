#pragma once

// What the commands that talk to the router (info, nv, efs, mac) share: opening the router's port
// and reporting a command's result or its failure the same way.

#include <iostream>
#include <string>

#include "app/cli.h"
#include "link/packet.h"

namespace velto::app {

// Checks that the options name one port (and, for a command that changes the router, one
// router) and gives the packet the settings they carry. On a usage error prints why and returns
// false.
inline bool PrepareRouterPort(const CommandContext& ctx, CPacket& packet, const char* command,
                              bool changes_router = false) {
  std::string problem;
  if (!ctx.CheckPortSelected(problem) || (changes_router && !ctx.CheckOneRouter(problem))) {
    std::cerr << "velto " << command << ": " << problem << '\n';
    return false;
  }
  if (!ctx.options().spc.empty()) packet.SetServiceProgrammingCode(ctx.options().spc);
  packet.SetLinkTiming(ctx.link_timing());
  return true;
}

// Opens the port the options name. On failure prints why and gives the exit status to return.
inline bool OpenRouterPort(CommandContext& ctx, CPacket& packet, const char* command,
                           int& exit_status, bool changes_router = false) {
  if (!PrepareRouterPort(ctx, packet, command, changes_router)) {
    exit_status = kExitUsage;
    return false;
  }
  if (!packet.OpenPort(ctx.port_number())) {
    exit_status = kExitFailure;
    nlohmann::ordered_json result;
    result["ok"] = false;
    result["error"] = "cannot open " + ctx.port_label();
    const std::string advice = ctx.HolderAdvice();
    if (!advice.empty()) result["holder"] = advice;
    ctx.Print(result, "error: cannot open " + ctx.port_label() + "\n" +
                          (advice.empty() ? std::string() : advice + "\n"));
    return false;
  }
  return true;
}

// The reason of a failed command: its sentence when it left a new one, else what the router's
// answer meant (router-reported errors leave LastError as it was).
inline std::string FailureReason(const CPacket& packet, const std::string& error_before,
                                 const std::string& otherwise) {
  const std::string& now = packet.LastError();
  return !now.empty() && now != error_before ? now : otherwise;
}

inline int PrintFailure(CommandContext& ctx, nlohmann::ordered_json result,
                        const std::string& error) {
  result["ok"] = false;
  result["error"] = error;
  ctx.Print(result, "error: " + error + "\n");
  return kExitFailure;
}

}  // namespace velto::app
