/*
 * Tests the dialog presenter against a RecordingView that logs the texts, disabled flags, message
 * boxes, progress bar values, debug lines and calls it receives, with FakeWorkers and FakeStartup
 * in place of the worker threads and the startup checks. Start must return kRunning before
 * anything else counts. Each test then feeds notifications and button presses and checks what
 * reached the view, and in what order. Closing waits on the detection worker by pumping messages,
 * so the fixture's pump hook decides when that worker ends. The result tests use a ManualClock
 * that moves only when the presenter sleeps, so the close delay can be measured exactly.
 */
#include "ui/dialog_presenter.h"

#include <gtest/gtest.h>

#include <string>

#include "recording_view.h"
#include "support/manual_clock.h"
#include "ui/dialog_controls.h"
#include "ui/dialog_texts.h"

namespace velto::ui {
namespace {

using engine::Notification;
using engine::NotifyKind;
using test::FakeStartup;
using test::FakeWorkers;
using test::RecordingView;

// Builds a notification of one kind; text and value default to empty and zero, for kinds that need
// neither.
Notification Note(NotifyKind kind, std::string text = {}, std::int32_t value = 0) {
  Notification n;
  n.kind = kind;
  n.text = std::move(text);
  n.value = value;
  return n;
}
// Sends a kind by its raw number, so tests can also send numbers the presenter is expected to
// ignore, such as 1135 or -1.
Notification Note(std::int32_t raw_kind, std::string text) {
  return Note(static_cast<NotifyKind>(raw_kind), std::move(text));
}

class Presenter : public ::testing::Test {
 protected:
  // The pump hook stands in for a worker ending asynchronously: detection stops only after a stop
  // was requested and at least two pumps have run. Any wait on the worker must therefore keep
  // pumping, or it would never finish.
  Presenter() {
    // The detection worker ends a few turns of the message loop after it was asked to.
    view.on_pump = [this] {
      if (workers.stop_requested && view.pumps >= 2) workers.detection_running = false;
    };
  }
  void Started() { ASSERT_EQ(presenter.Start(startup), StartResult::kRunning); }
  std::string Shown(int control) { return view.texts[control]; }
  bool UpdateDisabled() { return view.disabled[control::kUpdateButton]; }

  RecordingView view;
  // The workers write into the view's call log, so worker calls and view calls share one ordered
  // list, such as "stop detection", "wait", "release router", "end".
  FakeWorkers workers{view.calls};
  FakeStartup startup;
  platform::Clock clock{0.05};
  // Declared after view, workers and clock, so all three exist when the presenter is built from
  // them.
  DialogPresenter presenter{view, workers, clock};
};

TEST_F(Presenter, StartsInEnglishAndStartsDetection) {
  Started();
  EXPECT_EQ(view.title, "DL_RW42LITE_QIR_FI_EUV1.00.00");
  EXPECT_EQ(Shown(control::kCompatibility),
            "This update tool is compatible with Windows XP (SP3), Windows 7 SP1 and Windows 8.");
  EXPECT_EQ(Shown(control::kStep3),
            "3.After the \"Update\" button becomes available, click it to start the update.");
  EXPECT_EQ(Shown(control::kUpdateButton), "Update");
  EXPECT_EQ(Shown(control::kProgressPercent), "0%");
  EXPECT_EQ(Shown(control::kStateLine), "");
  EXPECT_EQ(view.calls, (std::vector<std::string>{"start detection"}));
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(presenter.language(), Language::kEnglish);
}

TEST_F(Presenter, RefusedStartsTellTheUserAndEndBeforeDetection) {
  struct Case {
    const char* name;
    bool claim;
    bool work_folder;
    std::optional<int> major;
    StartResult result;
    std::string_view message;
  };
  // A missing major version, meaning the version could not be read, is refused like Windows 10.
  // Each case gets its own view, workers and startup, so its message list and call log start
  // empty.
  const Case cases[] = {
      {"second copy", false, true, 6, StartResult::kAlreadyRunning, kAlreadyRunningText},
      {"work folder", true, false, 6, StartResult::kWorkFolderFailed, kRetryText},
      {"Windows 10", true, true, 10, StartResult::kUnsupportedWindows, kWindows10Notice},
      {"Windows 11 build", true, true, 11, StartResult::kUnsupportedWindows, kWindows10Notice},
      {"version unreadable", true, true, std::nullopt, StartResult::kUnsupportedWindows,
       kWindows10Notice},
  };
  for (const Case& c : cases) {
    RecordingView v;
    FakeWorkers w{v.calls};
    FakeStartup s;
    s.claim = c.claim;
    s.work_folder = c.work_folder;
    s.major = c.major;
    DialogPresenter p{v, w, clock};
    EXPECT_EQ(p.Start(s), c.result) << c.name;
    ASSERT_EQ(v.messages.size(), 1u) << c.name;
    EXPECT_EQ(v.messages[0].text, c.message) << c.name;
    EXPECT_EQ(v.calls, (std::vector<std::string>{"message", "end"})) << c.name;
    // Preparation follows the claim: only the case that fails to claim, the second copy, skips it.
    // The work-folder case claims and prepares before failing.
    EXPECT_EQ(s.prepared, c.claim) << c.name << ": a second copy does no other work";
  }
}

TEST_F(Presenter, LanguageSwitchEmptiesPortVersionAndStateAndKeepsTheButton) {
  Started();
  presenter.OnNotification(Note(NotifyKind::kVersionLabel, "RW42_V1.2"));
  presenter.OnNotification(Note(NotifyKind::kPortLabel, "COM7"));
  presenter.OnNotification(Note(NotifyKind::kProgress, "", 40));
  ASSERT_FALSE(UpdateDisabled());
  ASSERT_EQ(Shown(control::kStateLine), "Ready. Now press the button to start the update");

  presenter.OnFinnish();
  EXPECT_EQ(Shown(control::kPortValue), "");
  EXPECT_EQ(Shown(control::kVersionValue), "");
  EXPECT_EQ(Shown(control::kStateLine), "");
  EXPECT_EQ(Shown(control::kProgressPercent), "0%");
  EXPECT_FALSE(UpdateDisabled());
  // The percent control reads 0% after the switch, but the stored progress stays at 40.
  EXPECT_EQ(presenter.progress(), 40) << "the remembered value is not reset";
  EXPECT_EQ(Shown(control::kUpdateButton), "PÄIVITÄ");
  EXPECT_EQ(Shown(control::kStep4), "4. Tekan tombol \"Update\" untuk memulai proses update.");
  EXPECT_EQ(Shown(control::kVersionLabel), "Versi Firmware:");
  EXPECT_EQ(view.title, "DL_RW42LITE_QIR_FI_EUV1.00.00");
  EXPECT_EQ(view.redraws, 2);

  // The next detection cycle refills the lines in the new language.
  presenter.OnNotification(Note(NotifyKind::kVersionLabel, "RW42_V1.2"));
  EXPECT_EQ(Shown(control::kStateLine), "Valmis. Käynnistä päivitys painamalla painiketta.");
  presenter.OnEnglish();
  EXPECT_EQ(Shown(control::kUpdateButton), "Update");
  EXPECT_EQ(Shown(control::kStateLine), "");
}

TEST_F(Presenter, EveryTextControlShowsItsRowInBothLanguages) {
  Started();
  // Each pair is a control id and its English text id. The Finnish text is always the next id,
  // which the table test checks row by row.
  const std::pair<int, int> bound[] = {{1000, 102}, {1001, 104}, {1002, 106}, {1003, 108},
                                       {1004, 110}, {1005, 112}, {1007, 114}, {1008, 116},
                                       {1009, 118}, {1010, 120}, {1011, 122}, {1012, 124},
                                       {1014, 126}, {1017, 128}, {1021, 130}};
  for (auto [control, id] : bound) {
    EXPECT_EQ(Shown(control), *StoredText(id)) << control;
  }
  presenter.OnFinnish();
  for (auto [control, id] : bound) {
    EXPECT_EQ(Shown(control), *StoredText(id + 1)) << control;
  }
}

TEST_F(Presenter, VersionAndPortDecideTheUpdateButton) {
  Started();
  // Before any notification the Update button is either untouched or disabled, never enabled.
  ASSERT_TRUE(!view.disabled.contains(control::kUpdateButton) || UpdateDisabled());

  // The version first, then an empty port: the button stays enabled.
  presenter.OnNotification(Note(NotifyKind::kVersionLabel, "V1"));
  presenter.OnNotification(Note(NotifyKind::kPortLabel, ""));
  EXPECT_FALSE(UpdateDisabled());
  EXPECT_TRUE(presenter.update_enabled());

  // No version: searching, disabled; a port alone enables it again and keeps the state line.
  presenter.OnNotification(Note(NotifyKind::kVersionLabel, ""));
  EXPECT_TRUE(UpdateDisabled());
  EXPECT_EQ(Shown(control::kStateLine), "Searching...");
  presenter.OnNotification(Note(NotifyKind::kPortLabel, "COM12"));
  EXPECT_FALSE(UpdateDisabled());
  EXPECT_EQ(Shown(control::kPortValue), "COM12");
  EXPECT_EQ(Shown(control::kStateLine), "Searching...");
}

TEST_F(Presenter, ProgressIgnoresRepeatsAndValuesOutOfRange) {
  Started();
  // Traced: 100 is shown, the repeated 100 is dropped, 150 and -1 are out of range, 21 is shown,
  // its repeat is dropped, 0 is shown, and 101 is out of range. The bar gets {100, 21, 0}.
  for (int value : {100, 100, 150, -1, 21, 21, 0, 101}) {
    presenter.OnNotification(Note(NotifyKind::kProgress, "", value));
  }
  EXPECT_EQ(view.bar, (std::vector<int>{100, 21, 0}));
  EXPECT_EQ(Shown(control::kProgressPercent), "0%");
  // ShowProgress sets both the percent text and the remembered value directly.
  presenter.ShowProgress(7);
  EXPECT_EQ(Shown(control::kProgressPercent), "7%");
  EXPECT_EQ(presenter.progress(), 7);
}

TEST_F(Presenter, NotificationKindsGoWhereTheyBelong) {
  Started();
  Notification log_hint = Note(NotifyKind::kHint, "hint for the log");
  log_hint.log_only = true;
  presenter.OnNotification(log_hint);
  presenter.OnNotification(Note(NotifyKind::kTrace, "trace"));
  presenter.OnNotification(Note(10, "kind ten"));
  // None of these numbers reaches the debug log or the state line. Only the log-only hint, the
  // trace and kind 10 are logged.
  for (int ignored : {2, 4, 5, 6, 11, 1135, -1}) presenter.OnNotification(Note(ignored, "x"));
  EXPECT_EQ(view.debug, (std::vector<std::string>{"hint for the log", "trace", "kind ten"}));
  EXPECT_EQ(Shown(control::kStateLine), "");

  presenter.OnNotification(Note(NotifyKind::kHint, "shown hint"));
  EXPECT_EQ(Shown(control::kStateLine), "shown hint");
  EXPECT_TRUE(view.messages.empty());
}

// The limit counts characters. Each "ä" is two UTF-8 bytes, so 255 of them make 510 bytes.
TEST_F(Presenter, TextsAreTakenUpTo255Characters) {
  Started();
  presenter.OnNotification(Note(NotifyKind::kHint, std::string(300, 'a')));
  EXPECT_EQ(Shown(control::kStateLine), std::string(255, 'a'));

  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "ä";
  presenter.OnNotification(Note(NotifyKind::kPortLabel, umlauts));
  EXPECT_EQ(Shown(control::kPortValue).size(), 255u * 2) << "255 characters, not 255 bytes";

  // A character that needs two UTF-16 units is not split at the limit.
  const std::string emoji = std::string(254, 'b') + "\xF0\x9F\x98\x80" + "c";
  // 254 'b's plus an emoji that takes two UTF-16 units would be 256 units, over 255. So the emoji
  // is dropped whole, and the 'c' after it goes too.
  presenter.OnNotification(Note(NotifyKind::kVersionLabel, emoji));
  EXPECT_EQ(Shown(control::kVersionValue), std::string(254, 'b'));

  // Bytes that are not UTF-8 count one each and are passed on for the view to replace.
  const std::string broken = std::string(250, 'd') + "\xC3\x28\xFF\xE2\x82" + "zzzz";
  // 250 'd's plus the five invalid bytes, counted as one character each, reach exactly 255, so all
  // of "zzzz" is cut.
  presenter.OnNotification(Note(NotifyKind::kHint, broken));
  EXPECT_EQ(Shown(control::kStateLine), broken.substr(0, 255));

  Notification long_trace = Note(NotifyKind::kTrace, std::string(1000, 't'));
  presenter.OnNotification(long_trace);
  EXPECT_EQ(view.debug.back().size(), 255u);
}

TEST_F(Presenter, UpdatePressHandsOverToTheUpdateWorkerOnce) {
  Started();
  presenter.OnUpdate();
  // With no port or version yet, Update is disabled, and the log still holds only "start
  // detection".
  EXPECT_EQ(view.calls.size(), 1u) << "a disabled Update does nothing";

  presenter.OnNotification(Note(NotifyKind::kPortLabel, "COM3"));
  view.calls.clear();
  presenter.OnUpdate();
  // Detection is stopped before the update is marked as running and before its worker starts.
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"stop detection", "update running", "start update"}));
  EXPECT_TRUE(view.disabled[control::kFinnishButton]);
  EXPECT_TRUE(view.disabled[control::kEnglishButton]);
  EXPECT_TRUE(UpdateDisabled());
  EXPECT_EQ(Shown(control::kStateLine), "Downloading...");

  presenter.OnUpdate();
  presenter.OnFinnish();
  // Both presses were ignored, so the log still holds only the three calls from the first press.
  EXPECT_EQ(view.calls.size(), 3u) << "no second worker, no language change while updating";
  EXPECT_EQ(Shown(control::kUpdateButton), "Update");

  // The detection worker's last cycle may still report: it is ignored while the update runs.
  presenter.OnNotification(Note(NotifyKind::kVersionLabel, ""));
  presenter.OnNotification(Note(NotifyKind::kPortLabel, "COM9"));
  EXPECT_EQ(Shown(control::kPortValue), "COM3");
  EXPECT_EQ(Shown(control::kStateLine), "Downloading...");
}

TEST_F(Presenter, CloseIsRefusedWhileAnUpdateRuns) {
  Started();
  // The language is switched to Finnish before the update, so the refusal box appears in Finnish
  // with an empty caption.
  presenter.OnFinnish();
  presenter.OnNotification(Note(NotifyKind::kPortLabel, "COM3"));
  presenter.OnUpdate();
  EXPECT_FALSE(presenter.OnClose());
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].caption, "");
  EXPECT_EQ(view.messages[0].text,
            "Edelleen käynnissä. Sovelluksen sulkeminen vahingoittaa muistikorttia. Haluatko "
            "varmasti lopettaa?");
  EXPECT_EQ(view.ended, 0);

  // The worker clears its flag before its last step and only then reports the result: closing in
  // that window is refused too, so the last step never runs twice and the result is not lost.
  workers.update_running = false;
  // The flag is clear but no result has arrived, so the presenter still refuses and shows a second
  // box.
  EXPECT_FALSE(presenter.OnClose());
  EXPECT_EQ(view.ended, 0);
  EXPECT_EQ(view.messages.size(), 2u);
}

TEST_F(Presenter, CloseStopsDetectionWaitsForItAndReleasesTheRouter) {
  Started();
  view.calls.clear();
  EXPECT_TRUE(presenter.OnClose());
  // Order matters: the router is released only after the detection worker has been waited for, and
  // the dialog ends last.
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"stop detection", "wait", "release router", "end"}));
  EXPECT_GE(view.pumps, 2) << "messages were handled while the worker was ending";
  EXPECT_FALSE(presenter.OnClose()) << "closing twice closes once";
  EXPECT_EQ(view.ended, 1);
}

TEST_F(Presenter, TheResultBoxClosesTheDialogHalfASecondLater) {
  struct Case {
    std::int32_t code;
    Language language;
    std::string_view text;
  };
  // Codes 0 and 1 have their own texts; any other code, such as -1 or 7, gets the failure text.
  // Each text also becomes the state line and the box text.
  const Case cases[] = {
      {0, Language::kEnglish,
       "Update success!  Please restart the device and install the new driver."},
      {0, Language::kFinnish, "Päivitys onnistui. Mohon restart perangkat Anda."},
      {1, Language::kEnglish, "The version is not match, not allow to use this tool!"},
      {1, Language::kFinnish, "Versio ei täsmää. Työkalua ei voi käyttää."},
      {-1, Language::kEnglish, "Download failure, please download again!"},
      {7, Language::kFinnish, "Lataus epäonnistui. Lataa uudelleen."},
  };
  for (const Case& c : cases) {
    RecordingView v;
    FakeWorkers w{v.calls};
    FakeStartup s;
    // The real half second, on a clock that moves only when the presenter waits on it.
    velto::testing::ManualClock real_time(1.0);
    DialogPresenter p{v, w, real_time};
    ASSERT_EQ(p.Start(s), StartResult::kRunning);
    if (c.language == Language::kFinnish) p.OnFinnish();
    p.OnNotification(Note(NotifyKind::kVersionLabel, "V1"));
    p.OnUpdate();
    // Both workers are marked finished before the result arrives, so nothing holds up the close
    // that follows it.
    w.detection_running = false;
    p.OnNotification(Note(NotifyKind::kProgress, "", 100));
    w.update_running = false;  // the worker's last steps, before it sends the result

    std::uint64_t box_shown_at = 0;
    // The time is stamped when the box is shown, so closed_after measures only the wait between
    // the box and the end.
    v.on_message = [&] { box_shown_at = real_time.NowMs(); };
    p.OnNotification(Note(NotifyKind::kResult, "", c.code));
    const std::uint64_t closed_after = real_time.NowMs() - box_shown_at;

    EXPECT_EQ(v.texts[control::kStateLine], c.text) << c.code;
    ASSERT_EQ(v.messages.size(), 1u) << c.code;
    EXPECT_EQ(v.messages[0].caption, "");
    EXPECT_EQ(v.messages[0].text, c.text);
    EXPECT_EQ(v.ended, 1) << c.code;
    EXPECT_EQ(v.calls.back(), "end");
    // As in a normal close, the router is released right before the dialog ends.
    EXPECT_EQ(v.calls[v.calls.size() - 2], "release router");
    EXPECT_EQ(closed_after, 500u) << c.code;
  }
  // The wait is a fixed one, so it follows the time scale: at the tests' 0.05 it is the clock's
  // 50 ms floor.
  RecordingView v;
  FakeWorkers w{v.calls};
  FakeStartup s;
  // At scale 0.05 the 500 ms wait would come to 25 ms, which is below the clock's 50 ms floor, so
  // it sleeps 50.
  velto::testing::ManualClock scaled(0.05);
  DialogPresenter p{v, w, scaled};
  ASSERT_EQ(p.Start(s), StartResult::kRunning);
  p.OnNotification(Note(NotifyKind::kVersionLabel, "V1"));
  p.OnUpdate();
  w.detection_running = false;
  w.update_running = false;
  p.OnNotification(Note(NotifyKind::kResult, "", 0));
  EXPECT_EQ(scaled.slept(), 50u);
  EXPECT_EQ(v.ended, 1);
}

TEST_F(Presenter, NotificationsAfterClosingBeganChangeNothing) {
  Started();
  presenter.OnNotification(Note(NotifyKind::kPortLabel, "COM3"));
  const auto texts_before = view.texts;
  // While the dialog waits for the detection worker, the worker's last cycle still reports, and a
  // stray result or progress arrives.
  view.on_pump = [this] {
    presenter.OnNotification(Note(NotifyKind::kVersionLabel, "V9"));
    presenter.OnNotification(Note(NotifyKind::kPortLabel, "COM4"));
    presenter.OnNotification(Note(NotifyKind::kProgress, "", 50));
    presenter.OnNotification(Note(NotifyKind::kResult, "", 0));
    presenter.OnNotification(Note(NotifyKind::kHint, "state"));
    presenter.OnNotification(Note(NotifyKind::kTrace, "still logged"));
    presenter.OnUpdate();
    presenter.OnFinnish();
    presenter.OnClose();
    // Detection ends on the first pump, so the close completes after all the stray input above has
    // been ignored. Only the trace still reaches the log.
    workers.detection_running = false;
  };
  EXPECT_TRUE(presenter.OnClose());
  EXPECT_EQ(view.texts, texts_before);
  EXPECT_TRUE(view.bar.empty());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.ended, 1);
  EXPECT_EQ(view.debug, (std::vector<std::string>{"still logged"}));

  // After the dialog has ended nothing reaches the view at all.
  view.on_pump = nullptr;
  // after_end counts any view call made after the dialog ended.
  presenter.OnNotification(Note(NotifyKind::kResult, "", 1));
  presenter.OnNotification(Note(NotifyKind::kProgress, "", 10));
  presenter.OnNotification(Note(NotifyKind::kVersionLabel, "V1"));
  EXPECT_EQ(view.after_end, 0);
}

TEST(DialogTexts, TheTableHoldsBothColumnsAndTheTitle) {
  // The table has 22 rows. Each row's Finnish id is its English id plus one, and both texts are
  // non-empty.
  EXPECT_EQ(DialogTexts().size(), 22u);
  for (const DialogText& row : DialogTexts()) {
    EXPECT_EQ(row.finnish_id, row.english_id + 1) << row.english_id;
    EXPECT_FALSE(row.english.empty());
    EXPECT_FALSE(row.finnish.empty());
  }
  EXPECT_EQ(StoredText(131), "PÄIVITÄ");
  EXPECT_EQ(StoredText(183), "DL_RW42LITE_QIR_FI_EUV1.00.00");
  // 131 is the Finnish partner of 130, and no stored text follows it. An unknown id localises to
  // an empty string.
  EXPECT_EQ(StoredText(132), std::nullopt);
  EXPECT_EQ(Localised(999, Language::kEnglish), "");
}

}  // namespace
}  // namespace velto::ui
