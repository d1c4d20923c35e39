/*
 * Carries out the stop rule in a fixed order: Ask before anything is touched, Begin when the
 * router starts being changed, End with the command's status. The guard, made with the object,
 * turns stop signals into a flag for the object's whole life. Ask and the prompt read that flag
 * directly; after Begin, a watcher thread polls it every 50 ms and warns once. End stops the
 * watcher and turns a successful command into an interrupted one when a stop came during the
 * change.
 */
#include "app/rewrite_confirm.h"

#include <chrono>
#include <iostream>

#include "app/prompt_answer.h"
#include "app/step_renderer.h"

namespace velto::app {

RewriteStopRule::RewriteStopRule(CommandContext& ctx) : ctx_(ctx), guard_(kStopSignals) {}

// Joins the watcher when End was not reached, since a joinable std::thread ends the program when
// destroyed.
RewriteStopRule::~RewriteStopRule() {
  ended_ = true;
  if (watcher_.joinable()) watcher_.join();
}

int RewriteStopRule::Ask(bool yes, const std::string& question) {
  // A stop that came before the question ends the command even with --yes.
  if (guard_.flag()) return ctx_.Fail(kExitInterrupted, "stopped; the router was not touched");
  if (yes) return kExitOk;
  if (!StdinIsTerminal()) {
    return ctx_.Fail(kExitUsage, ctx_.options().command + ": no terminal to confirm on",
                     "pass --yes to go on without asking");
  }
  std::cerr << question << "[y/N] " << std::flush;
  switch (ReadAnswer(guard_.flag())) {
    case Answer::kYes:
      return kExitOk;
    case Answer::kStopped:
      std::cerr << '\n';
      return ctx_.Fail(kExitInterrupted, "stopped at the prompt; the router was not touched");
    case Answer::kNo:
      break;
  }
  return ctx_.Fail(kExitDeclined, "not changed: declined at the prompt");
}

void RewriteStopRule::Begin(const std::string& what) {
  // Begin runs once per object: assigning over a running watcher ends the program.
  watcher_ = std::thread([this, what] {
    while (!ended_) {
      // The exchange lets only the first look after a stop print the note, though the flag stays
      // set.
      if (guard_.flag() && !warned_.exchange(true)) {
        ctx_.Note("the " + what +
                  " cannot be stopped now: stopping in the middle would leave the router without "
                  "working firmware. Please wait.");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

int RewriteStopRule::End(int status) {
  ended_ = true;
  if (watcher_.joinable()) watcher_.join();
  if (!guard_.flag()) return status;
  ctx_.AddResult({{"stop_requested", true}});
  // A failed command keeps its own status; only a success is reported as stopped.
  if (status != kExitOk) return status;
  ctx_.Note("stopped as asked, once the router was finished");
  return kExitInterrupted;
}

}  // namespace velto::app
