// A router for the Windows build's tests: answers DIAG requests on the master side of a
// pseudo-terminal that the test maps to a Wine COM port. Prints the terminal's path on its first
// line, then serves until SIGTERM, SIGINT or the end of its parent.
//
// Besides the identity requests `velto info` sends, it takes a few test-only requests (codes
// 0xF0 and up, which no router knows) that make it send raw bytes or describe the line:
//   F0 n            -> n bytes of 0x55, unframed, at once
//   F1 ms_lo ms_hi  -> an F1 reply now, then "EARLY" unframed after the given milliseconds
//   F2              -> F2, baud (u32 LE), data bits, parity enabled, stop bits, as the tool set
//   them
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "support/pty_peer.h"

namespace {

using velto::testing::Bytes;
using velto::testing::DiagFrame;
using velto::testing::PeerAction;

constexpr std::uint32_t kEsn = 0x8A3F5C21;
constexpr char kImei[] = "356938035643809";
constexpr std::uint16_t kNvImei = 550;
constexpr std::uint16_t kNvStatusInactive = 5;
constexpr const char* kVersions[9] = {"M9615A-CEFWMAZM-2.0.1023",
                                      "VU 1.2.3 build 45",
                                      "BOOT 21",
                                      "DSP 3.4",
                                      "APPS 1.2.3-velto",
                                      "HW 0x0102",
                                      "NV 7",
                                      "LANG en,fi",
                                      "WEB 2.10"};

void PutU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes NvReply(const Bytes& request) {
  Bytes reply{request[0], request[1], request[2]};
  const auto item = static_cast<std::uint16_t>(request[1] | (request[2] << 8));
  Bytes data(128, 0);
  if (item == kNvImei) {
    // Length, then BCD low nibble first, the first digit in the high nibble of byte 1.
    const auto digit = [](int i) { return static_cast<std::uint8_t>(kImei[i] - '0'); };
    data[0] = 8;
    data[1] = static_cast<std::uint8_t>((digit(0) << 4) | 0x0A);
    for (int i = 2; i <= 8; ++i) {
      data[i] = static_cast<std::uint8_t>(digit(2 * i - 3) | (digit(2 * i - 2) << 4));
    }
  }
  reply.insert(reply.end(), data.begin(), data.end());
  PutU16(reply, item == kNvImei ? 0 : kNvStatusInactive);
  return reply;
}

Bytes VersionReply() {
  Bytes reply{0x39};
  for (const char* text : kVersions) {
    Bytes slot(31, 0);
    for (std::size_t i = 0; text[i] != '\0' && i < 30; ++i)
      slot[i] = static_cast<std::uint8_t>(text[i]);
    reply.insert(reply.end(), slot.begin(), slot.end());
  }
  reply.insert(reply.end(), 12 + 9, 0);
  return reply;
}

std::uint32_t BaudOf(speed_t speed) {
  switch (speed) {
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return 0;
  }
}

Bytes LineReply(int fd) {
  termios tio{};
  Bytes reply{0xF2};
  if (::tcgetattr(fd, &tio) != 0) return reply;
  PutU32(reply, BaudOf(::cfgetospeed(&tio)));
  const tcflag_t size = tio.c_cflag & CSIZE;
  reply.push_back(size == CS8 ? 8 : size == CS7 ? 7 : size == CS6 ? 6 : 5);
  reply.push_back((tio.c_cflag & PARENB) != 0 ? 1 : 0);
  reply.push_back((tio.c_cflag & CSTOPB) != 0 ? 2 : 1);
  return reply;
}

// The one thing a signal handler may touch.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) {
  g_stop = 1;
}

}  // namespace

int main() {
  // Ends with the script that started it, even if that script is killed.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(signal_number, &stop, nullptr);

  velto::testing::PtyPair pty;
  const int line_fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  velto::testing::ScriptedPeer peer(pty, [&](const Bytes& request) -> std::vector<PeerAction> {
    if (request.empty()) return {};
    switch (request[0]) {
      case 0x01: {
        Bytes reply{0x01};
        PutU32(reply, kEsn);
        return {{DiagFrame(reply)}};
      }
      case 0x0C:
        return {{DiagFrame({0x0C, 0x00, 0x00})}};
      case 0x26:
        if (request.size() < 3) return {};
        return {{DiagFrame(NvReply(request))}};
      case 0x39:
        return {{DiagFrame(VersionReply())}};
      case 0xF0:
        if (request.size() < 2) return {};
        return {{Bytes(request[1], 0x55)}};
      case 0xF1: {
        if (request.size() < 3) return {};
        pty.WriteMaster(DiagFrame({0xF1}));
        std::this_thread::sleep_for(std::chrono::milliseconds(request[1] | (request[2] << 8)));
        return {{Bytes{'E', 'A', 'R', 'L', 'Y'}}};
      }
      case 0xF2:
        return {{DiagFrame(LineReply(line_fd))}};
      default:
        // What a router answers to a command it does not know.
        return {{DiagFrame(Bytes{0x13, request[0]})}};
    }
  });

  std::printf("%s\n", pty.slave_path().c_str());
  std::fflush(stdout);
  while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (line_fd >= 0) ::close(line_fd);
  return 0;
}
