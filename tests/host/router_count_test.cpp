// Counting the routers plugged in by what tells them apart: a place groups its ports, and without
// one every diagnostic or download port is a router of its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/port_discovery.h"

namespace velto::host {
namespace {

// A port as a case gives it: its full name, with its COM number in parentheses, and its place,
// which is empty for a port without one.
struct Port {
  std::string name;
  std::string location;
};

// Each router as "<location>:<numbers>", e.g. "1-1.3:12,13" or ":2".
std::vector<std::string> Routers(const std::vector<Port>& given) {
  std::vector<DiscoveredPort> ports;
  for (const auto& g : given) {
    DiscoveredPort p;
    p.name = g.name;
    // Only the text after the last "(" is parsed, so "…(COM12)" passes "COM12)". For a name
    // without "(", rfind gives npos, and npos + 1 wraps to 0, so the whole name is passed.
    p.number = PortNumberFromPortName(g.name.substr(g.name.rfind('(') + 1));
    p.host.location = g.location;
    ports.push_back(p);
  }
  std::vector<std::string> out;
  // The results are compared as whole vectors, so each case's expected list also fixes the order
  // in which RoutersByLocation returns the routers.
  for (const auto& r : RoutersByLocation(ports)) {
    std::string text = r.location + ":";
    for (std::size_t i = 0; i < r.ports.size(); ++i) {
      if (i > 0) text += ',';
      // Each entry of r.ports is dereferenced here, while the local vector ports that the routers
      // were built from still exists.
      text += std::to_string(r.ports[i]->number);
    }
    out.push_back(text);
  }
  return out;
}

constexpr const char* kDiag2 = "Mobile WiFi Diagnostics Interface (COM2)";
constexpr const char* kDiag12 = "Mobile WiFi Diagnostics Interface (COM12)";
constexpr const char* kLoader3 = "HS-USB QDLoader 9008 (COM3)";
constexpr const char* kLoader13 = "HS-USB QDLoader 9008 (COM13)";
constexpr const char* kUi1 = "Mobile WiFi PC UI Interface (COM1)";
constexpr const char* kUi11 = "Mobile WiFi PC UI Interface (COM11)";

// In these cases, PC UI ports never become routers themselves. A nameless COM number yields no
// router either.
TEST(RouterCount, PlacesGroupAndUnplacedPortsAreRoutersOfTheirOwn) {
  const struct {
    const char* what;
    std::vector<Port> ports;
    std::vector<std::string> routers;
  } cases[] = {
      {"nothing plugged in", {}, {}},
      {"one router without a place, its PC UI port beside it",
       {{kUi11, ""}, {kDiag12, ""}},
       {":12"}},
      {"two diagnostic ports without a place are two routers",
       {{kUi1, ""}, {kDiag2, ""}, {kUi11, ""}, {kDiag12, ""}},
       {":2", ":12"}},
      {"a diagnostic and a download port without a place cannot be one router",
       {{kDiag2, ""}, {kLoader13, ""}},
       {":2", ":13"}},
      {"two download ports without a place are two routers",
       {{kLoader3, ""}, {kLoader13, ""}},
       {":3", ":13"}},
      {"a place groups its ports, whatever their roles",
       {{kDiag2, "1-1.5"}, {kLoader3, "1-1.5"}, {kDiag12, "1-1.3"}},
       {"1-1.5:2,3", "1-1.3:12"}},
      {"one placed router and one without a place",
       {{kDiag2, ""}, {kUi11, "1-1.3"}, {kDiag12, "1-1.3"}},
       {":2", "1-1.3:12"}},
      {"a PC UI port alone is no router, with a place or without",
       {{kUi1, ""}, {kUi11, "1-1.3"}},
       {}},
      {"a port the name rules give no number is never counted",
       {{"Mobile WiFi Diagnostics Interface (COM)", ""}, {kDiag12, ""}},
       {":12"}},
  };
  for (const auto& c : cases) {
    // c.what names the failing case, because the expected and actual vectors alone do not show
    // which case it was.
    EXPECT_EQ(Routers(c.ports), c.routers) << c.what;
  }
}

}  // namespace
}  // namespace velto::host
