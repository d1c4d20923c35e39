#pragma once

// TCP over BSD sockets, shared by the system network and the device directory's.

#include <memory>
#include <string>

#include "platform/network.h"

namespace velto::platform::posix {

std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, std::uint16_t port,
                                          std::uint32_t timeout_ms, std::string& error);

}  // namespace velto::platform::posix
