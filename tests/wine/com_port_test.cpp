// The Windows serial device on a real COM port: Wine maps the port (VELTO_WINE_COM) to a
// pseudo-terminal whose other side the native router peer plays (tests/wine/peer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/packet.h"
#include "link/hdlc.h"
#include "platform/clock.h"
#include "platform/serial_device.h"

namespace velto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::OpenMode;
using platform::SerialDevice;

int PeerPort() {
  const char* text = std::getenv("VELTO_WINE_COM");
  return text != nullptr ? std::atoi(text) : 0;
}

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (port_ <= 0) GTEST_SKIP() << "VELTO_WINE_COM names no COM port (tools/test-windows sets it)";
  }

  std::unique_ptr<SerialDevice> Open(OpenMode mode = OpenMode::kNormal) {
    return ports_->Open(port_, mode);
  }

  static void Send(SerialDevice& device, const Bytes& payload) {
    const Bytes frame = link::EncodeFrame(payload, false);
    ASSERT_EQ(device.Write(frame), frame.size());
  }

  // Collects one DIAG reply up to its closing flag and unframes it (CRC removed).
  std::optional<Bytes> Receive(SerialDevice& device) {
    Bytes buf;
    const std::uint64_t deadline = clock_.NowMs() + clock_.Scaled(2000);
    while (clock_.NowMs() < deadline) {
      std::uint8_t chunk[512];
      const std::size_t n = device.Read(chunk);
      buf.insert(buf.end(), chunk, chunk + n);
      if (!buf.empty() && buf.back() == link::kFlag) break;
    }
    const std::size_t count = buf.size();
    buf.push_back(0);
    const auto result = link::UnframeReply(buf, count, false);
    if (result.error != link::UnframeError::kNone) return std::nullopt;
    buf.resize(result.length - 2);
    return buf;
  }

  // Waits until the driver reports at least `want` bytes queued, or the time-out passes.
  std::size_t WaitQueued(SerialDevice& device, std::size_t want) {
    const std::uint64_t deadline = clock_.NowMs() + clock_.Scaled(2000);
    std::size_t queued = device.QueuedInput();
    while (queued < want && clock_.NowMs() < deadline) {
      clock_.Sleep(5);
      queued = device.QueuedInput();
    }
    return queued;
  }

  const int port_ = PeerPort();
  const platform::Clock clock_ = platform::Clock::FromEnvironment();
  const std::unique_ptr<platform::SerialPorts> ports_ = platform::MakeSystemSerialPorts();
};

TEST_F(ComPortTest, ConfiguresTheLineAs115200EightNoneOne) {
  auto device = Open();
  ASSERT_NE(device, nullptr);
  Send(*device, {0xF2});
  const auto reply = Receive(*device);
  ASSERT_TRUE(reply.has_value());
  // F2, baud (LE), data bits, parity, stop bits as the peer reads them from its terminal.
  EXPECT_EQ(*reply, (Bytes{0xF2, 0x00, 0xC2, 0x01, 0x00, 8, 0, 1}));
}

// Wine does not apply share modes to devices, so a second opener cannot be refused here.
TEST_F(ComPortTest, OpensOnlyExistingPortsAndReleasesThemOnClose) {
  {
    auto device = Open();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ports_->Open(0, OpenMode::kNormal), nullptr);
    EXPECT_EQ(ports_->Open(200, OpenMode::kNormal), nullptr) << "COM200 is not mapped";
  }
  EXPECT_NE(Open(), nullptr) << "closing released the port";
}

TEST_F(ComPortTest, DiagIdentityThroughThePacketLayer) {
  CPacket packet(*ports_, clock_);
  ASSERT_TRUE(packet.OpenPort(port_));
  EXPECT_TRUE(packet.GetDiagStatus());
  std::uint32_t esn = 0;
  ASSERT_TRUE(packet.GetEsn(esn)) << packet.LastError();
  EXPECT_EQ(esn, 0x8A3F5C21u);
  std::string imei;
  ASSERT_TRUE(packet.ReadImei(imei)) << packet.LastError();
  EXPECT_EQ(imei, "356938035643809");
  SoftwareVersions versions;
  ASSERT_TRUE(packet.GetSoftwareVersions(versions)) << packet.LastError();
  EXPECT_EQ(versions[0], "M9615A-CEFWMAZM-2.0.1023");
  EXPECT_EQ(versions[8], "WEB 2.10");
  EXPECT_TRUE(packet.ClosePort());
  EXPECT_EQ(packet.IsPortOpen(), 0);
}

TEST_F(ComPortTest, CountsQueuedBytesAndPurgesThem) {
  auto device = Open();
  ASSERT_NE(device, nullptr);
  Send(*device, {0xF0, 40});
  ASSERT_EQ(WaitQueued(*device, 40), 40u);
  std::uint8_t some[10];
  ASSERT_EQ(device->Read(some), sizeof some);
  EXPECT_EQ(some[0], 0x55);
  EXPECT_EQ(device->QueuedInput(), 30u);
  device->PurgeAll();
  EXPECT_EQ(device->QueuedInput(), 0u);
  std::uint8_t rest[64];
  EXPECT_EQ(device->Read(rest), 0u);
}

// The router speaks first in the boot ROM's protocol: bytes it sent while the port was closed
// must survive a quiet open and are discarded by a normal one.
TEST_F(ComPortTest, QuietOpenKeepsBytesSentBeforeTheOpen) {
  const struct {
    OpenMode mode;
    std::size_t kept;
  } cases[] = {{OpenMode::kQuiet, 5}, {OpenMode::kNormal, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode == OpenMode::kQuiet ? "quiet" : "normal");
    {
      auto device = Open();
      ASSERT_NE(device, nullptr);
      const std::uint32_t delay = clock_.Scaled(2000);
      Send(*device,
           {0xF1, static_cast<std::uint8_t>(delay), static_cast<std::uint8_t>(delay >> 8)});
      ASSERT_EQ(Receive(*device), Bytes{0xF1});
    }  // closed before the peer sends
    clock_.Pause(6000);
    auto device = Open(c.mode);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->QueuedInput(), c.kept);
    std::uint8_t buf[16];
    const std::size_t n = device->Read(buf);
    EXPECT_EQ(std::string(buf, buf + n), std::string("EARLY").substr(0, c.kept));
  }
}

}  // namespace
}  // namespace velto
