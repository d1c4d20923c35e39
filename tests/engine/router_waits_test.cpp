// Waits that follow the router: each ends as soon as what it stands for is seen, gives up exactly
// when the fixed wait and its retries would have run out, and never takes the port the router is
// leaving for the one it comes back on. Only time matters here: a clock that moves when slept on,
// and ports that come and go on a timetable.
#include "engine/router_waits.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "engine/download_service.h"
#include "host/port_finder.h"
#include "platform/devdir/device_dir.h"
#include "support/engine_config.h"
#include "support/manual_clock.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

using engine::Notification;
using engine::NotifyKind;

// Ports present from one moment until another (unset: for good), in ms after the finder was first
// asked: the moment the wait under test began.
struct Presence {
  int number = 0;
  std::uint64_t from = 0;
  std::optional<std::uint64_t> until;
};
// The same, for a port that says where its router is plugged in.
struct Placed {
  Presence when;
  std::string at;
};

class TimetableFinder final : public host::PortFinder {
 public:
  // `keep_to`: only ports at that place count, as a discovery kept to one router's location.
  TimetableFinder(const platform::Clock& clock, const std::vector<Presence>& ports)
      : clock_(clock) {
    for (const auto& p : ports) ports_.push_back({p, {}});
  }
  TimetableFinder(const platform::Clock& clock, std::vector<Placed> ports, std::string keep_to)
      : clock_(clock), ports_(std::move(ports)), keep_to_(std::move(keep_to)) {}
  // When the finder was first asked (unset: never).
  std::optional<std::uint64_t> first_asked() const { return start_; }
  // Called at every search, on the searching thread.
  std::function<void()> on_search;

  bool FindDiagOrDownloadPort(int& port) override {
    if (on_search) on_search();
    int lowest = 0;
    for (const auto& p : ports_) {
      if (Present(p) && (lowest == 0 || p.when.number < lowest)) lowest = p.when.number;
    }
    if (lowest == 0) return false;
    port = lowest;
    return true;
  }
  bool IsDiagPortGone(int port) override {
    for (const auto& p : ports_) {
      if (p.when.number == port && Present(p)) return false;
    }
    return true;
  }
  bool KeepsToOneRouter() const override { return !keep_to_.empty(); }

 private:
  bool Present(const Placed& p) {
    if (!start_) start_ = clock_.NowMs();
    const std::uint64_t t = clock_.NowMs() - *start_;
    return t >= p.when.from && (!p.when.until || t < *p.when.until) &&
           (keep_to_.empty() || p.at == keep_to_);
  }
  const platform::Clock& clock_;
  std::optional<std::uint64_t> start_;
  std::vector<Placed> ports_;
  std::string keep_to_;
};

// Every notification with the time it came.
class TimedRecorder final : public engine::NotifySink {
 public:
  explicit TimedRecorder(const platform::Clock& clock) : clock_(clock) {}
  void Notify(const Notification& n) override { records.push_back({clock_.NowMs(), n}); }
  // When the first notification with this key (or, unkeyed, starting with this text) came.
  std::optional<std::uint64_t> When(const std::string& key_or_text) const {
    for (const auto& [at, n] : records) {
      if (n.key == key_or_text || (n.key.empty() && n.text.starts_with(key_or_text))) return at;
    }
    return std::nullopt;
  }
  std::string Text(const std::string& key) const {
    for (const auto& [at, n] : records) {
      if (n.key == key) return n.text;
    }
    return "";
  }
  std::vector<std::pair<std::uint64_t, Notification>> records;

 private:
  const platform::Clock& clock_;
};

class RouterWaitsTest : public ::testing::Test {
 protected:
  RouterWaitsTest()
      : ports_(platform::devdir::MakeDeviceDirSerialPorts(folder_.path().string())),
        engine_(*ports_, clock_),
        recorder_(clock_) {
    engine_.SetSink(&recorder_);
  }
  void Follow(std::vector<Presence> ports) {
    finder_.emplace(clock_, std::move(ports));
    engine_.SetPortFinder(&*finder_);
  }
  // How long the announced wait lasted: from its hint to the first notification after it that
  // `until` names.
  std::uint64_t WaitedUntil(const std::string& until) const {
    const auto from = recorder_.When(engine::kWaitKey);
    const auto to = recorder_.When(until);
    EXPECT_TRUE(from && to) << until;
    return from && to ? *to - *from : 0;
  }

  TempFolder folder_{"velto-waits"};
  ManualClock clock_;
  std::unique_ptr<platform::SerialPorts> ports_;
  engine::CDownloadService engine_;
  TimedRecorder recorder_;
  std::optional<TimetableFinder> finder_;
};

TEST(WaitTextTest, NamesTheWaitAndItsBoundInWholeSeconds) {
  EXPECT_EQ(engine::WaitText("to restart", 25000),
            "Waiting for the router to restart (up to 25 s)...");
  EXPECT_EQ(engine::WaitText("to come back", 75500),
            "Waiting for the router to come back (up to 76 s)...");
  EXPECT_EQ(engine::WaitText("to restart", 250),
            "Waiting for the router to restart (up to 1 s)...");
}

// After the programmer's reset: the programmer's port 13 lingers, the firmware comes back as 12.
TEST_F(RouterWaitsTest, ResetMobileSdpTakesTheReturningPortNotTheLeavingOne) {
  Follow({{13, 0, 3000}, {12, 6000, std::nullopt}});
  engine::DownloadRequest request;
  request.port = 13;
  EXPECT_FALSE(engine_.ResetMobileSDP(request));  // nothing answers on a timetable
  EXPECT_EQ(request.port, 12);
  EXPECT_EQ(recorder_.Text(engine::kWaitKey), "Waiting for the router to restart (up to 76 s)...");
  // Found at its return, far sooner than the fixed 25 s; the settle runs out since nothing opens.
  const std::uint64_t found = WaitedUntil("ResetMobileSDP 0 InitPort:Com12 fail");
  EXPECT_GE(found, 6000u + 1000u);
  EXPECT_LT(found, 25000u);
}

TEST_F(RouterWaitsTest, ResetMobileSdpGivesUpExactlyAtTheSearchWindow) {
  for (const bool leaves : {true, false}) {
    // Gone and never back; or never leaving, when the search takes what is there at 25 s as the
    // fixed wait would have.
    Follow({{13, 0, leaves ? std::optional<std::uint64_t>(3000) : std::nullopt}});
    recorder_.records.clear();
    engine::DownloadRequest request;
    request.port = 13;
    const bool ok = engine_.ResetMobileSDP(request);
    EXPECT_FALSE(ok);
    const std::uint64_t took = clock_.NowMs() - finder_->first_asked().value_or(0);
    if (leaves) {
      EXPECT_GE(took, 25000u + 101u * 500u);
      EXPECT_LE(took, 25000u + 101u * 500u + engine::kPortPollMs);
      EXPECT_TRUE(recorder_.records.size() == 1u) << "only the announcement: the caller reports";
    } else {
      EXPECT_EQ(request.port, 13);
      EXPECT_GE(WaitedUntil("ResetMobileSDP 0 InitPort:Com13 fail"), 25000u);
    }
  }
}

TEST_F(RouterWaitsTest, ResetMobileDmpEndsWhenThePortHasLeft) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> gone_at;
    link::LinkTiming timing;
    std::uint64_t least, most;
  };
  const Case cases[] = {
      {"leaves early", 800, link::LinkTiming::kFast, 800, 800 + engine::kPortPollMs},
      {"never leaves", std::nullopt, link::LinkTiming::kFast, 5000, 5000},
      {"literal", 800, link::LinkTiming::kLiteral, 5000, 5000},
  };
  for (const auto& c : cases) {
    engine_.packet(0).SetLinkTiming(c.timing);
    engine_.OpenChannelPort(0, 12);  // nothing to open: the number is what is watched
    Follow({{12, 0, c.gone_at}});
    const std::uint64_t before = clock_.NowMs();
    engine_.ResetMobileDMP(0);
    // The literal wait never looks at the port; a followed one from its first look.
    const std::uint64_t took = clock_.NowMs() - finder_->first_asked().value_or(before);
    EXPECT_EQ(finder_->first_asked().has_value(), c.timing == link::LinkTiming::kFast) << c.name;
    EXPECT_GE(took, c.least) << c.name;
    EXPECT_LE(took, c.most) << c.name;
  }
}

// The switch to download mode: the diagnostic port 12 lingers, the download port 13 appears.
TEST_F(RouterWaitsTest, SwitchSearchBeginsOnceTheDiagnosticPortHasGone) {
  EditConfig(engine_, [](auto& cfg) { cfg.high_speed_usb = 1; });
  engine::DownloadRequest request;
  request.port = 12;
  Follow({{12, 0, 4000}, {13, 4000, std::nullopt}, {11, 0, 4000}});
  engine_.SwitchToDownloadMode(request);
  EXPECT_EQ(request.port, 13);
  EXPECT_EQ(recorder_.Text(engine::kWaitKey),
            "Waiting for the router to restart in download mode (up to 60 s)...");
}

TEST_F(RouterWaitsTest, SwitchSearchFailsAtTheFixedWaitAndItsSearches) {
  EditConfig(engine_, [](auto& cfg) { cfg.high_speed_usb = 1; });
  engine::DownloadRequest request;
  request.port = 12;
  Follow({{12, 0, 4000}});
  EXPECT_FALSE(engine_.SwitchToDownloadMode(request));
  const std::uint64_t took = WaitedUntil("ID_ERROR_USBPORT");
  EXPECT_GE(took, 20000u + 199u * 200u);
  EXPECT_LE(took, 20000u + 199u * 200u + engine::kPortPollMs);
}

// Two routers reset at once and come back with their port numbers swapped, the one that was on
// 14 first: a channel that finds its own router takes the port at its router's place, whichever
// number that is, under either link timing.
TEST_F(RouterWaitsTest, EachChannelFindsItsOwnRouterAfterAResetThatSwapsTheirNumbers) {
  engine_.SetSink(nullptr);  // two threads report at once; the ports found are what counts
  for (const auto timing : {link::LinkTiming::kFast, link::LinkTiming::kLiteral}) {
    SCOPED_TRACE(timing == link::LinkTiming::kFast ? "fast" : "literal");
    // The timetable starts at a finder's first search: the literal timing searches only after
    // its whole fixed wait, by when the old ports have long gone.
    std::vector<Placed> timetable = {{{12, 4000, std::nullopt}, "1-1.5"},
                                     {{14, 7000, std::nullopt}, "1-1.3"}};
    if (timing == link::LinkTiming::kFast) {
      timetable.push_back({{12, 0, 1000}, "1-1.3"});
      timetable.push_back({{14, 0, 1000}, "1-1.5"});
    }
    TimetableFinder near(clock_, timetable, "1-1.3");
    TimetableFinder far(clock_, timetable, "1-1.5");
    TimetableFinder any(clock_, timetable, "");
    engine_.SetPortFinder(&any);
    engine_.Session(0).SetPortFinder(&near);
    engine_.Session(1).SetPortFinder(&far);
    engine::DownloadRequest first, second;
    first.port = 12;
    second.port = 14;
    second.channel = 1;
    for (int c : {0, 1}) engine_.packet(c).SetLinkTiming(timing);
    std::thread other([&] { engine_.ResetMobileSDP(second); });
    engine_.ResetMobileSDP(first);
    other.join();
    EXPECT_EQ(first.port, 14);
    EXPECT_EQ(second.port, 12);
    // A channel without a finder of its own still searches through the shared one, which takes
    // the first port back, whoever's it is.
    engine_.Session(0).SetPortFinder(nullptr);
    engine::DownloadRequest shared;
    shared.port = 12;
    engine_.ResetMobileSDP(shared);
    EXPECT_EQ(shared.port, 12);
    engine_.Session(1).SetPortFinder(nullptr);
    engine_.SetPortFinder(nullptr);
  }
}

// While a router is off USB, other channels may use the ports only when its channel keeps to its
// own router's place; a finder that could take any router's port keeps them all waiting.
TEST_F(RouterWaitsTest, EngineLockIsHeldAcrossTheSwitchOnlyWhereTheRouterIsNotPlaced) {
  EditConfig(engine_, [](auto& cfg) { cfg.high_speed_usb = 1; });
  for (const std::string keep_to : {"1-1.3", ""}) {
    SCOPED_TRACE(keep_to.empty() ? "no location" : "at 1-1.3");
    TimetableFinder finder(clock_, {{{12, 0, 2000}, "1-1.3"}, {{13, 3000, std::nullopt}, "1-1.3"}},
                           keep_to);
    std::optional<bool> free_while_away;
    finder.on_search = [&] {
      if (free_while_away) return;
      free_while_away =
          std::async(std::launch::async, [&] { return engine_.EngineLockFree(); }).get();
    };
    engine_.Session(0).SetPortFinder(&finder);
    engine::DownloadRequest request;
    request.port = 12;
    engine_.SwitchToDownloadMode(request);
    EXPECT_EQ(request.port, 13);
    ASSERT_TRUE(free_while_away.has_value());
    EXPECT_EQ(*free_while_away, !keep_to.empty());
    engine_.Session(0).SetPortFinder(nullptr);
  }
}

}  // namespace
}  // namespace velto::testing
