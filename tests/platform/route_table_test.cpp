/*
 * Checks ParseDefaultRoutes, which reads a kernel routing table in the tab-separated layout shown
 * by its header. It keeps only rows with destination 0, a gateway flag and a valid gateway. The
 * header, broken lines and bad hex are dropped.
 */
#include "platform/posix/route_table.h"

#include <gtest/gtest.h>

namespace velto::platform::posix {
namespace {

TEST(RouteTable, DefaultRoutesWithTheirGateways) {
  const auto routes = ParseDefaultRoutes(
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "usb0\t00000000\t0100A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
      "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"  // no gateway flag
      "broken line\n"
      "wlan0\t00000000\tZZZZZZZZ\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].interface, "eth0");
  // The gateway is stored little-endian, so 0101A8C0 reads as 192.168.1.1.
  EXPECT_EQ(routes[0].gateway, "192.168.1.1");
  EXPECT_EQ(routes[0].metric, 100u);
  // Routes keep table order; usb0's lower metric does not move it ahead of eth0.
  EXPECT_EQ(routes[1].interface, "usb0");
  EXPECT_EQ(routes[1].gateway, "192.168.0.1");
  EXPECT_EQ(routes[1].metric, 50u);
  EXPECT_TRUE(ParseDefaultRoutes("").empty());
}

}  // namespace
}  // namespace velto::platform::posix
