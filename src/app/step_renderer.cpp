/*
 * Turns engine notifications into output in one of three forms: JSON lines on out_, plain lines on
 * log_, or one progress line on a terminal that is redrawn in place. Notify takes mu_ and then
 * either writes JSON or passes the notification to RenderHuman. RenderHuman keeps the percentage,
 * the current step and the streaming state, and draws the line through DrawProgressLine. That line
 * goes to log_ after a carriage return and clear-line, or to a TerminalBoard row. SetStreamedBytes
 * must come before the streaming step's hint, since streaming starts only once a total is known.
 */
#include "app/step_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "app/hint_texts.h"
#include "app/terminal_board.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velto::app {
namespace {

using engine::Notification;
using engine::NotifyKind;

// The step whose progress stands for image bytes.
constexpr std::string_view kStreamingKey = "ID_HINT_DOWNSDPFILE";
// Before this much streaming, a rate would only be noise.
constexpr std::uint64_t kRateAfterMs = 500;
// A redrawn line must not wrap, or the carriage return cannot take it back.
constexpr std::size_t kLineWidth = 79;

// Matches only keys that begin with "ID_ERROR_", because rfind from position 0 can only find the
// text at the start.
bool IsErrorKey(const std::string& key) {
  return key.rfind("ID_ERROR_", 0) == 0;
}

std::string KindName(NotifyKind kind) {
  switch (kind) {
    case NotifyKind::kProgress:
      return "progress";
    case NotifyKind::kHint:
      return "hint";
    case NotifyKind::kTrace:
      return "trace";
    case NotifyKind::kVersionLabel:
      return "version";
    case NotifyKind::kPortLabel:
      return "port";
    case NotifyKind::kResult:
      return "outcome";  // "result" is the command's own last line
  }
  // Reached for a value outside the listed cases; 7 would give "kind7".
  return "kind" + std::to_string(static_cast<int>(kind));
}

// A value out of range is clamped before it is padded to three columns: 130 gives "[100%]" and 5
// gives "[  5%]".
std::string Percent(int value) {
  std::ostringstream s;
  s << '[' << std::setw(3) << std::clamp(value, 0, 100) << "%]";
  return s.str();
}

// Below one MiB per second the rate is shown in KB/s: 512 bytes per second gives "0.5 KB/s", and
// 1572864 gives "1.5 MB/s".
std::string Rate(double bytes_per_second) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(1);
  if (bytes_per_second >= 1024.0 * 1024.0) {
    s << bytes_per_second / (1024.0 * 1024.0) << " MB/s";
  } else {
    s << bytes_per_second / 1024.0 << " KB/s";
  }
  return s.str();
}

// Hours appear only from 3600 seconds on, and minutes are zero-padded only after them: 3725 gives
// "1:02:05", and 65 gives "1:05".
std::string Duration(std::uint64_t seconds) {
  std::ostringstream s;
  if (seconds >= 3600) s << seconds / 3600 << ':' << std::setw(2) << std::setfill('0');
  s << (seconds / 60) % 60 << ':' << std::setw(2) << std::setfill('0') << seconds % 60;
  return s.str();
}

}  // namespace

StepRenderer::StepRenderer(std::ostream& out, std::ostream& log, RendererOptions options, NowMs now)
    : out_(out), log_(log), options_(options), now_(std::move(now)) {
  if (!now_) {
    now_ = [] {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
    };
  }
}

nlohmann::ordered_json StepRenderer::ToJson(const Notification& n) {
  nlohmann::ordered_json j;
  // Progress and result notifications carry a value rather than a step, so a key on them never
  // makes them a step or an error.
  const bool keyed =
      !n.key.empty() && n.kind != NotifyKind::kProgress && n.kind != NotifyKind::kResult;
  // A keyed hint is a step: its key is the stable id, its text what the terminal shows.
  if (keyed) {
    j["kind"] = IsErrorKey(n.key) ? "error" : (n.kind == NotifyKind::kHint ? "step" : "trace");
  } else {
    j["kind"] = KindName(n.kind);
  }
  j["channel"] = n.channel;
  switch (n.kind) {
    case NotifyKind::kProgress:
    case NotifyKind::kResult:
      j["value"] = n.value;
      break;
    default:
      if (keyed) {
        j["id"] = n.key;
        j["text"] = StepText(n);
        if (!n.text.empty()) j["detail"] = n.text;
      } else {
        j["text"] = n.text;
      }
      break;
  }
  return j;
}

std::string StepRenderer::StepText(const Notification& n) {
  const std::string_view english = HintKeyText(n.key);
  // A key with no English text falls back to the engine's text, or to the bare key when that is
  // empty too.
  if (english.empty()) return n.text.empty() ? n.key : n.text;
  std::string text(english);
  if (!n.text.empty()) {
    // Keys that end in a space take what follows directly ("Channel 3: ...").
    if (text.back() != ' ') text += ": ";
    text += n.text;
  }
  return text;
}

void StepRenderer::Notify(const Notification& n) {
  std::lock_guard lock(mu_);
  if (options_.json) {
    // Traces and unkeyed hints are the engine's log: only with --verbose.
    const bool log_line = (n.kind == NotifyKind::kTrace && !IsErrorKey(n.key)) ||
                          (n.kind == NotifyKind::kHint && n.key.empty());
    if (options_.events && (options_.verbose || !log_line)) {
      auto line = ToJson(n);
      if (!options_.location.empty()) line["location"] = options_.location;
      out_ << line.dump() << '\n';
      out_.flush();
    }
    // Errors are collected even when events is false, so errors() can still give the final
    // message.
    if (IsErrorKey(n.key)) errors_.push_back(StepText(n));
    return;
  }
  RenderHuman(n);
}

void StepRenderer::RenderHuman(const Notification& n) {
  switch (n.kind) {
    case NotifyKind::kProgress: {
      percent_ = n.value;
      // Bytes are only tracked while the streaming step is current. Before that, BytesAt would
      // count progress from other steps.
      if (streaming_) stream_bytes_ = BytesAt(n.value);
      // Without a terminal a line per step is enough: the percentage alone is no news.
      if (options_.terminal) DrawProgressLine();
      return;
    }
    case NotifyKind::kHint:
    case NotifyKind::kTrace:
      if (IsErrorKey(n.key)) {
        errors_.push_back(StepText(n));
        PrintLine("error: " + errors_.back());
        return;
      }
      if (n.kind == NotifyKind::kHint && !n.key.empty()) {
        step_ = StepText(n);
        const bool streams = n.key == kStreamingKey && stream_total_ != 0;
        // The baseline is taken only on entering streaming, so a repeated streaming hint does not
        // restart the rate. The rate then counts only the bytes sent since the step began.
        if (streams && !streaming_) {
          stream_start_ms_ = now_();
          stream_start_bytes_ = stream_bytes_ = BytesAt(std::max(percent_, 0));
        }
        streaming_ = streams;
        if (options_.terminal) {
          DrawProgressLine();
        } else if (step_ != last_plain_step_) {
          last_plain_step_ = step_;
          PrintLine(ProgressText());
        }
        return;
      }
      if (options_.verbose) {
        PrintLine((n.kind == NotifyKind::kHint ? "hint: " : "trace: ") + StepText(n));
      }
      return;
    case NotifyKind::kVersionLabel:
      if (n.text != version_label_) {
        version_label_ = n.text;
        PrintLine("version: " + n.text);
      }
      return;
    case NotifyKind::kPortLabel:
      if (n.text != port_label_) {
        port_label_ = n.text;
        PrintLine("port: " + n.text);
      }
      return;
    case NotifyKind::kResult:
      return;  // the command says how it ended
  }
}

void StepRenderer::PrintLine(const std::string& line) {
  if (options_.terminal && options_.board != nullptr) {
    options_.board->PrintAbove(Prefix() + line);
    return;
  }
  // The shown progress line is erased first, then redrawn below the printed line. line_shown_ is
  // cleared so that DrawProgressLine does not skip it as unchanged.
  if (options_.terminal && line_shown_) log_ << "\r\x1b[K";
  log_ << Prefix() << line << '\n';
  if (options_.terminal && line_shown_) {
    line_shown_ = false;
    DrawProgressLine();
  }
  log_.flush();
}

void StepRenderer::DrawProgressLine() {
  if (options_.board != nullptr) {
    options_.board->SetRow(options_.board_row, ProgressText());
    return;
  }
  std::string line = Prefix() + ProgressText();
  // Cut to kLineWidth bytes so that the carriage return can still reach the line's start.
  if (line.size() > kLineWidth) line.resize(kLineWidth);
  // The same line again would only make the terminal flicker.
  if (line_shown_ && line == drawn_) return;
  drawn_ = line;
  log_ << "\r\x1b[K" << line;
  log_.flush();
  line_shown_ = true;
}

std::string StepRenderer::Prefix() const {
  return options_.location.empty() ? std::string() : options_.location + ": ";
}

std::string StepRenderer::ProgressText() const {
  std::string text = Percent(std::max(percent_, 0));
  if (!step_.empty()) text += " " + step_;
  const std::string rate = RateText();
  if (!rate.empty()) text += "  " + rate;
  return text;
}

std::string StepRenderer::RateText() const {
  if (!streaming_) return {};
  // Worked example: 10485760 bytes over 2000 ms give 5242880 B/s, shown as "5.0 MB/s". With a
  // total of 104857600, (104857600 - 10485760) / 5242880 + 0.5 rounds to 18, shown as "0:18 left".
  const std::uint64_t elapsed = now_() - stream_start_ms_;
  if (elapsed < kRateAfterMs || stream_bytes_ <= stream_start_bytes_) return {};
  const double rate = static_cast<double>(stream_bytes_ - stream_start_bytes_) * 1000.0 /
                      static_cast<double>(elapsed);
  const auto left = static_cast<std::uint64_t>(
      static_cast<double>(stream_total_ - std::min(stream_bytes_, stream_total_)) / rate + 0.5);
  return Rate(rate) + ", " + Duration(left) + " left";
}

std::uint64_t StepRenderer::BytesAt(int percent) const {
  // Gives 0 when no total is set or the percent range is empty, which also keeps the division
  // below from dividing by zero.
  if (stream_total_ == 0 || stream_last_ <= stream_first_) return 0;
  // Percent maps linearly into the range. With a total of 1000, first 20 and last 70, a value of
  // 45 gives 25 points, and 1000 * 25 / 50 = 500 bytes.
  const int points = std::clamp(percent, stream_first_, stream_last_) - stream_first_;
  return stream_total_ * static_cast<std::uint64_t>(points) /
         static_cast<std::uint64_t>(stream_last_ - stream_first_);
}

void StepRenderer::SetStreamedBytes(std::uint64_t total_bytes, int first_percent,
                                    int last_percent) {
  // Locked because Notify may run on other threads while this is set.
  std::lock_guard lock(mu_);
  stream_total_ = total_bytes;
  stream_first_ = first_percent;
  stream_last_ = last_percent;
}

void StepRenderer::Finish() {
  std::lock_guard lock(mu_);
  // JSON output and a board leave no unfinished line on log_, so only a terminal line drawn here
  // needs its newline.
  if (options_.json || options_.board != nullptr) return;
  if (options_.terminal && line_shown_) {
    log_ << '\n';
    log_.flush();
    line_shown_ = false;
  }
}

std::vector<std::string> StepRenderer::errors() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so callers never see the vector while Notify changes it.
  return errors_;
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

bool StdinIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return ::isatty(STDIN_FILENO) != 0;
#endif
}

}  // namespace velto::app
