// Several routers from one scenario: every further router is the same model with its own
// identity, calibration, place and port numbers, and faults aimed at one stay with it.
#include "sim/router_set.h"

#include <gtest/gtest.h>

#include <set>

namespace velto::sim {
namespace {

TEST(RouterSetTest, TrailingNumbersCountOnWithinTheirWidth) {
  const struct {
    const char* text;
    int by;
    const char* bumped;
  } cases[] = {
      {"861234567890123", 1, "861234567890124"},
      {"861234567890199", 1, "861234567890200"},
      {"999", 2, "001"},
      {"VLT2024SIM000001", 7, "VLT2024SIM000008"},
      {"BARCODE", 3, "BARCODE3"},
  };
  // Only the trailing digits change, and they keep their width: 999 + 2 wraps to 001, the 2024
  // inside the serial is left alone, and text with no trailing digits gets the amount appended.
  for (const auto& c : cases) EXPECT_EQ(BumpTrailingNumber(c.text, c.by), c.bumped) << c.text;
}

TEST(RouterSetTest, EachRouterIsItsOwnAndFaultsStayWithTheOneNamed) {
  SimConfig first;
  first.nv[6700] = {0x11, 0x22};
  first.efs["/nv/item_files/rfnv/00020207"] = EfsFile{true, {0xA1}};
  first.faults.push_back(Fault{});
  // faults_on counts routers from 1, so 3 aims the fault at index 2 only, as the loop checks.
  first.faults_on = 3;
  std::set<std::string> imeis, locations, macs;
  std::set<Bytes> calibrations;
  std::set<int> ports;
  for (int i = 0; i < kMaxRouters; ++i) {
    const SimConfig r = NthRouter(first, i);
    imeis.insert(r.imei);
    locations.insert(r.location);
    macs.insert(std::string(r.wifi_mac.begin(), r.wifi_mac.end()));
    calibrations.insert(r.nv.at(6700));
    // All three port numbers of each router go into one set, so 24 means that no two of the eight
    // routers' 3 × 8 ports collide.
    ports.insert({r.diag_port, r.ui_port, r.download_port});
    EXPECT_EQ(r.faults.size(), i == 2 ? 1u : 0u) << i;
    EXPECT_EQ(r.imei.size(), 15u);
  }
  EXPECT_EQ(imeis.size(), 8u);
  EXPECT_EQ(macs.size(), 8u);
  EXPECT_EQ(calibrations.size(), 8u);
  EXPECT_EQ(ports.size(), 24u);
  // Unset, the place follows the diagnostic port; set, further routers sit on a hub behind it.
  EXPECT_EQ(locations, std::set<std::string>{""});
  first.location = "2-1";
  EXPECT_EQ(NthRouter(first, 0).location, "2-1");
  // On a hub behind the first router's place, router index 4 gets hub port 4 + 1 = 5.
  EXPECT_EQ(NthRouter(first, 4).location, "2-1.5");
  EXPECT_EQ(NthRouter(first, 0).imei, first.imei) << "the first router is the scenario's own";
  first.faults_on = 0;
  // With faults_on 0, every router keeps the scenario's faults.
  EXPECT_EQ(NthRouter(first, 5).faults.size(), 1u) << "faults aimed at no router are each one's";
}

TEST(RouterSetTest, FurtherRoutersWriteBesideTheFirstRoutersFiles) {
  EXPECT_EQ(NthPath("/tmp/x/dump.json", 0), "/tmp/x/dump.json");
  // Index i adds "-" and i + 1 before the extension, index 0 keeps the path unchanged, and an
  // empty path stays empty.
  EXPECT_EQ(NthPath("/tmp/x/dump.json", 1), "/tmp/x/dump-2.json");
  EXPECT_EQ(NthPath("flash", 2), "flash-3");
  EXPECT_EQ(NthPath("", 2), "");
}

TEST(RouterSetTest, ScenarioAimsFaultsAtOneRouter) {
  SimConfig cfg;
  std::string error;
  EXPECT_TRUE(ParseScenario(R"({"faults_on": 2})", cfg, error)) << error;
  EXPECT_EQ(cfg.faults_on, 2);
  // Out-of-range numbers and a number given as a string are refused.
  for (const char* bad : {R"({"faults_on": 9})", R"({"faults_on": -1})", R"({"faults_on": "2"})"}) {
    SimConfig c;
    EXPECT_FALSE(ParseScenario(bad, c, error)) << bad;
  }
}

}  // namespace
}  // namespace velto::sim
