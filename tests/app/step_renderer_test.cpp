// The command line's notification renderer: JSON lines, plain lines, the terminal's progress line
// with rate and time left, and the English names of the hint keys.
#include "app/step_renderer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/hint_texts.h"

namespace velto::app {
namespace {

using engine::Notification;
using engine::NotifyKind;

// Sets only the kind and the value; every other field keeps its default.
Notification Progress(int value) {
  Notification n;
  n.kind = NotifyKind::kProgress;
  n.value = value;
  return n;
}
// Only hints are marked log_only. The tests below still expect keyed hints to appear as steps.
Notification Keyed(NotifyKind kind, std::string key, std::string text = "") {
  Notification n;
  n.kind = kind;
  n.key = std::move(key);
  n.text = std::move(text);
  n.log_only = kind == NotifyKind::kHint;
  return n;
}
// An unkeyed trace; the tests expect it shown only with --verbose.
Notification Trace(std::string text) {
  return Keyed(NotifyKind::kTrace, "", std::move(text));
}

// getline drops the final newline, so a trailing "\n" adds no empty element, and empty text gives
// an empty vector.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A run through a few steps, as the engine reports it.
void Feed(StepRenderer& r) {
  // Comes first, so the verbose cases insert its line at the front of the expected output.
  r.Notify(Trace("CDownloadService::Download Enter"));
  r.Notify(Keyed(NotifyKind::kHint, "ID_HINT_DOWNPARTITION"));
  r.Notify(Progress(20));
  r.Notify(Progress(21));
  r.Notify(Keyed(NotifyKind::kHint, "ID_HINT_DOWNSDPFILE", "sbl1.mbn"));
  r.Notify(Progress(25));
  r.Notify(Progress(31));
  // Although sent as a trace, its ID_ERROR key appears as an error in both the JSON and the plain
  // output.
  r.Notify(Keyed(NotifyKind::kTrace, "ID_ERROR_DOWNSDPFILE"));
  Notification result;
  result.kind = NotifyKind::kResult;
  // Expected to appear as an "outcome" line in JSON and not at all in the plain lines.
  result.value = -1;
  r.Notify(result);
}

// Steps carry their key as a stable id and the English text the terminal shows; the engine's
// own log (traces, unkeyed hints) only with --verbose; the command prints the result line itself.
TEST(StepRenderer, JsonLinesEachWithAKindTracesOnlyWhenVerbose) {
  for (bool verbose : {false, true}) {
    std::ostringstream out, log;
    StepRenderer r(out, log, {.json = true, .verbose = verbose});
    Feed(r);
    r.Finish();
    // JSON keeps every progress value, including 20 and 21 that follow each other. A hint with
    // text puts that text both in "text" after the step name and in "detail".
    std::vector<std::string> expected = {
        R"({"kind":"step","channel":0,"id":"ID_HINT_DOWNPARTITION","text":"Writing the partition table"})",
        R"({"kind":"progress","channel":0,"value":20})",
        R"({"kind":"progress","channel":0,"value":21})",
        R"({"kind":"step","channel":0,"id":"ID_HINT_DOWNSDPFILE","text":"Writing an image: sbl1.mbn","detail":"sbl1.mbn"})",
        R"({"kind":"progress","channel":0,"value":25})",
        R"({"kind":"progress","channel":0,"value":31})",
        R"({"kind":"error","channel":0,"id":"ID_ERROR_DOWNSDPFILE","text":"Could not write an image"})",
        R"({"kind":"outcome","channel":0,"value":-1})",
    };
    if (verbose) {
      expected.insert(expected.begin(),
                      R"({"kind":"trace","channel":0,"text":"CDownloadService::Download Enter"})");
    }
    EXPECT_EQ(SplitLines(out.str()), expected) << verbose;
    // In JSON mode everything goes to out, and the log stays empty.
    EXPECT_TRUE(log.str().empty());
    // errors() collects the English text of each error seen, here just the one.
    EXPECT_EQ(r.errors(), std::vector<std::string>{"Could not write an image"});
  }
}

TEST(StepRenderer, JsonWithoutEventsPrintsNothing) {
  std::ostringstream out, log;
  // With events off, even JSON mode writes nothing for the whole run.
  StepRenderer r(out, log, {.json = true, .events = false});
  Feed(r);
  r.Finish();
  EXPECT_EQ(out.str(), "");
}

// Plain mode writes to the log only, one line per step or error, and progress alone adds no line.
// A step shows the last percentage seen before it: 0% before any progress, and 21% after 20 and
// 21.
TEST(StepRenderer, PlainLinesOnePerStepAndErrors) {
  for (bool verbose : {false, true}) {
    std::ostringstream out, log;
    StepRenderer r(out, log, {.verbose = verbose});
    Feed(r);
    // The same step named again (a second image hint of one step) is no new line.
    r.Notify(Keyed(NotifyKind::kHint, "ID_HINT_DOWNSDPFILE", "sbl1.mbn"));
    r.Finish();
    std::vector<std::string> expected = {
        "[  0%] Writing the partition table",
        "[ 21%] Writing an image: sbl1.mbn",
        "error: Could not write an image",
    };
    if (verbose) expected.insert(expected.begin(), "trace: CDownloadService::Download Enter");
    EXPECT_EQ(SplitLines(log.str()), expected) << verbose;
    EXPECT_TRUE(out.str().empty());
  }
}

// "\r\x1b[K" returns to the line start and erases it, so each occurrence counts as one redraw of
// the progress line.
TEST(StepRenderer, TerminalLineIsRedrawnOnlyWhenItChanges) {
  std::ostringstream out, log;
  StepRenderer r(out, log, {.terminal = true});
  r.Notify(Keyed(NotifyKind::kHint, "ID_HINT_DOWNPARTITION"));
  for (int i = 0; i < 5; ++i) r.Notify(Progress(20));
  r.Notify(Progress(21));
  const std::string shown = log.str();
  std::size_t draws = 0;
  for (auto at = shown.find("\r\x1b[K"); at != std::string::npos;
       at = shown.find("\r\x1b[K", at + 1)) {
    ++draws;
  }
  EXPECT_EQ(draws, 3u) << shown;  // the step at 0%, then 20% once, then 21%
}

// 70 MiB over the points 21..91: one MiB per point. Ten points in ten seconds is 1 MiB/s with
// sixty MiB to go.
TEST(StepRenderer, TerminalLineShowsRateAndTimeLeftWhileImagesStream) {
  // The injected clock is in milliseconds: adding 10000 is the ten seconds in the example.
  std::ostringstream out, log;
  std::uint64_t now = 1000;
  StepRenderer r(out, log, {.terminal = true}, [&now] { return now; });
  // 70 << 20 is 70 MiB spread over points 21 to 91, which is 70 points, or 1 MiB per point.
  r.SetStreamedBytes(70ull << 20, 21, 91);
  r.Notify(Progress(21));
  r.Notify(Keyed(NotifyKind::kHint, "ID_HINT_DOWNSDPFILE", "sbl1.mbn"));
  now += 10000;
  // From 21 to 31 is 10 MiB in 10 s, giving 1.0 MB/s. The 60 points left to 91 are 60 MiB, which
  // is 60 s, shown as "1:00 left".
  r.Notify(Progress(31));
  const std::string shown = log.str();
  EXPECT_NE(shown.find("\r\x1b[K[ 31%] Writing an image: sbl1.mbn  1.0 MB/s, 1:00 left"),
            std::string::npos)
      << shown;
  // A message clears the line, prints, and draws the line again; the end leaves a newline.
  r.Notify(Keyed(NotifyKind::kHint, "ID_ERROR_CAL2"));
  r.Finish();
  // Only the bytes written after the rate check.
  const std::string after = log.str().substr(shown.size());
  // rfind with position 0 matches only at the start, so this is a starts-with test.
  EXPECT_EQ(after.rfind("\r\x1b[Kerror: A block was rejected and is sent again\n\r\x1b[K[ 31%]", 0),
            0u)
      << after;
  EXPECT_EQ(after.back(), '\n');
  // Until the message, the line was only redrawn in place, never ended with a newline.
  EXPECT_EQ(shown.find('\n'), std::string::npos);  // one line, redrawn
}

// A version label repeated unchanged prints no new line, and the port label is shown with its own
// prefix.
TEST(StepRenderer, LabelsShowWhenTheyChange) {
  std::ostringstream out, log;
  StepRenderer r(out, log, {});
  for (const char* v : {"MW01", "MW01", "MW02"}) r.Notify(Keyed(NotifyKind::kVersionLabel, "", v));
  r.Notify(Keyed(NotifyKind::kPortLabel, "", "COM12"));
  EXPECT_EQ(SplitLines(log.str()),
            (std::vector<std::string>{"version: MW01", "version: MW02", "port: COM12"}));
}

TEST(HintTexts, EveryEngineKeyHasAnEnglishText) {
  const char* keys[] = {"ID_HINT_START",
                        "ID_ERROR_NONEDOWNMODE",
                        "ID_ERROR_FILEEXIT",
                        "ID_HINT_SW_OUTER",
                        "ID_HINT_PC_OUTER",
                        "ID_HINT_MAC_OUTER",
                        "ID_HINT_INTEGRATE",
                        "ID_HINT_DOWNLOADARMPRG",
                        "ID_ERROR_DOWNLOADARMPRG",
                        "ID_HINT_JUMPTOARMPRG",
                        "ID_ERROR_JUMPTOARMPRG",
                        "ID_HINT_SENDSECURITYCODE",
                        "ID_ERROR_SENDSECURITYCODE",
                        "ID_HINT_DOWNPARTITION",
                        "ID_ERROR_DOWNPARTITION",
                        "ID_HINT_DOWNSDPFILE",
                        "ID_ERROR_DOWNSDPFILE",
                        "ID_HINT_RESETSDP",
                        "ID_ERROR_RESETSDP",
                        "ID_HINT_SWITCHQUALDOWNMODE",
                        "ID_ERROR_SWITCHQUALDOWNMODE",
                        "ID_ERROR_REPAIRCMD",
                        "ID_ERROR_USBPORT",
                        "ID_ERROR_PORTERR",
                        "ID_ERROR_OPENMULTI",
                        "ID_ERROR_HSDL",
                        "ID_ERROR_HANDSHAKE",
                        "ID_ERROR_HSSENDDATA",
                        "ID_ERROR_NORESPONSE",
                        "ID_ERROR_ADRESSRSP",
                        "ID_ERROR_CAL2",
                        "ID_ERROR_CAL3",
                        "ID_HINT_THREAD",
                        "ID_HINT_BACKUPNV",
                        "ID_ERROR_BACKUPNV",
                        "ID_SUCCESS_BACKUPNV",
                        "ID_ERROR_CREATENVPATH",
                        "ID_ERROR_BACKUPCER_ERR2",
                        "ID_ERROR_NOBARCODE",
                        "ID_ERROR_IMEIREPEAT",
                        "ID_HINT_RESTORENV",
                        "ID_ERROR_RESTORENV",
                        "ID_SUCCESS_RESTORENV"};
  // Every key in the list must map to non-empty English text.
  for (const char* key : keys) EXPECT_FALSE(HintKeyText(key).empty()) << key;
  EXPECT_EQ(HintKeyText("ID_HINT_DOWNPARTITION"), "Writing the partition table");
  // An unknown key maps to empty text, so callers need the fallback checked below.
  EXPECT_TRUE(HintKeyText("ID_HINT_UNKNOWN").empty());
  // An unknown key still says something: its text, else the key itself.
  EXPECT_EQ(StepRenderer::StepText(Keyed(NotifyKind::kHint, "ID_HINT_NEW", "")), "ID_HINT_NEW");
  EXPECT_EQ(StepRenderer::StepText(Keyed(NotifyKind::kHint, "ID_HINT_NEW", "text")), "text");
}

}  // namespace
}  // namespace velto::app
