#pragma once

// Shows the engine's and the workers' notifications on the command line:
//  - on a terminal, one progress line that is redrawn: percentage, the current step in plain
//    English, and bytes per second and time left while images stream;
//  - otherwise plain lines: one per step;
//  - with --json, one JSON line per notification, each with its kind: "progress", "step" (a
//    stable id and the English text), "error", "version", "port", "outcome"; "trace" and
//    "hint" only with --verbose. The command's own "result" line ends the output.
// Error keys always show; literal traces and hints only with --verbose.

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "engine/notify.h"

namespace velto::app {

class TerminalBoard;

struct RendererOptions {
  bool json = false;      // JSON lines on `out` instead of human text on `log`
  bool events = true;     // with json: one line per notification (else only the summary)
  bool verbose = false;   // literal traces and hints too
  bool terminal = false;  // `log` is a terminal: redraw one progress line
  // Where the router is plugged in, for one of several routers shown together: each human line
  // begins with it and each JSON line carries it. Empty: one router, nothing added.
  std::string location{};
  // With terminal: the progress line is row `board_row` of this board (which names the router)
  // and other lines are printed above the board, instead of both going to `log`.
  TerminalBoard* board = nullptr;
  std::size_t board_row = 0;
};

class StepRenderer final : public engine::NotifySink {
 public:
  using NowMs = std::function<std::uint64_t()>;

  // `out` takes JSON lines and the summary, `log` the human progress and messages. `now` gives
  // monotonic milliseconds (the steady clock when empty).
  StepRenderer(std::ostream& out, std::ostream& log, RendererOptions options, NowMs now = {});

  void Notify(const engine::Notification& notification) override;

  // While images stream, progress from `first_percent` to `last_percent` stands for
  // `total_bytes`: that gives the rate and the time left.
  void SetStreamedBytes(std::uint64_t total_bytes, int first_percent, int last_percent);

  // Ends the progress line (the command's result line is the command's own).
  void Finish();

  // The error keys seen, in plain English, for the command's final message.
  std::vector<std::string> errors() const;

  // One notification as the JSON line shows it.
  static nlohmann::ordered_json ToJson(const engine::Notification& notification);
  // A keyed notification's text in plain English: the key's text, then what the engine added.
  static std::string StepText(const engine::Notification& notification);

 private:
  void RenderHuman(const engine::Notification& n);
  void PrintLine(const std::string& line);
  void DrawProgressLine();
  std::string ProgressText() const;
  std::string Prefix() const;
  std::string RateText() const;
  std::uint64_t BytesAt(int percent) const;

  std::ostream& out_;
  std::ostream& log_;
  RendererOptions options_;
  NowMs now_;
  mutable std::mutex mu_;

  int percent_ = -1;
  std::string last_plain_step_;  // without a terminal: the step last printed
  std::string drawn_;            // on a terminal: the line last drawn
  std::string step_;
  bool line_shown_ = false;
  std::string version_label_, port_label_;
  std::vector<std::string> errors_;

  std::uint64_t stream_total_ = 0;
  int stream_first_ = 0;
  int stream_last_ = 100;
  bool streaming_ = false;
  std::uint64_t stream_start_ms_ = 0;
  std::uint64_t stream_start_bytes_ = 0;
  std::uint64_t stream_bytes_ = 0;
};

// Whether standard error is a terminal (the progress line goes there).
bool StderrIsTerminal();
// Whether standard input is a terminal (a confirmation can be asked there).
bool StdinIsTerminal();

}  // namespace velto::app
