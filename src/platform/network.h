#pragma once

// The host's network: its address, its adapters with their gateways, and TCP connections with
// time-outs. Windows asks Winsock and the IP helper; Linux getifaddrs and the routing table; a
// device directory names the router's address in its gateway file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto::platform {

struct NetworkAdapter {
  std::string address;  // its first IPv4 address, dotted
  std::string gateway;  // its first gateway, dotted (may carry ":port" in a device directory)
};

enum class ReceiveStatus { kData, kClosed, kTimeout, kError };

class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  // Sends every byte, waiting at most `timeout_ms` in all; false when the peer or the time fails.
  virtual bool SendAll(std::span<const std::uint8_t> data, std::uint32_t timeout_ms) = 0;
  // Waits at most `timeout_ms` for bytes; kData with their count in `got`, kClosed when the peer
  // ended the connection.
  virtual ReceiveStatus Receive(std::span<std::uint8_t> buf, std::uint32_t timeout_ms,
                                std::size_t& got) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  // The host's own address (dotted IPv4), when it has one.
  virtual std::optional<std::string> HostAddress() = 0;
  // The network adapters in the system's order.
  virtual std::vector<NetworkAdapter> Adapters() = 0;
  // Connects to a dotted IPv4 address (or "localhost") within `timeout_ms`; nullptr with the
  // reason in `error` otherwise.
  virtual std::unique_ptr<TcpConnection> Connect(const std::string& host, std::uint16_t port,
                                                 std::uint32_t timeout_ms, std::string& error) = 0;
};

std::unique_ptr<Network> MakeSystemNetwork();

}  // namespace velto::platform
