#pragma once

// The commands that rewrite a router's partitions outside an update (flash, download, repair)
// ask first as the update does, and follow its stop rule: a stop (Ctrl-C, SIGTERM, SIGHUP) at the
// prompt ends the command at once with nothing touched; once the router is being changed the
// command says it cannot be stopped, finishes the router and then ends as stopped.

#include <atomic>
#include <string>
#include <thread>

#include "app/cli.h"
#include "app/interrupt.h"

namespace velto::app {

class RewriteStopRule {
 public:
  // From now until this ends, a stop signal only sets a flag.
  explicit RewriteStopRule(CommandContext& ctx);
  ~RewriteStopRule();
  RewriteStopRule(const RewriteStopRule&) = delete;
  RewriteStopRule& operator=(const RewriteStopRule&) = delete;

  // The question (ending "? "), answered unless `yes`: kExitOk to go on; otherwise the refusal
  // told (no terminal to ask on, declined, stopped at the prompt) and its exit status.
  int Ask(bool yes, const std::string& question);
  // The router is being changed from now: a stop is answered with why it must wait.
  void Begin(const std::string& what);
  // The command's status, or exit 130 with a note when a stop was asked for while the router
  // was being changed and the command succeeded.
  int End(int status);

 private:
  CommandContext& ctx_;
  InterruptGuard guard_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> warned_{false};
  std::thread watcher_;
};

}  // namespace velto::app
