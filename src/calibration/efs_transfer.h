#pragma once

// Whole files out of and into the router's EFS2 file system: what NV backup and restore carry
// the calibration item files with, and what the technician's efs commands use. Item files travel
// whole in one request, regular files in 512-byte blocks between an open and a close.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/packet.h"

namespace velto::calibration {

// Files below this size are created as item files, as the router's own calibration files are.
inline constexpr std::size_t kItemFileBelow = 106;
// The most an item file read asks for.
inline constexpr std::uint32_t kItemGetMax = 4096;

// Reads the file at `path` (item or regular file, found by its stat). On failure `error` says
// why: the command's sentence, or what the router's answer meant.
bool GetEfsFile(CPacket& packet, const std::string& path, std::vector<std::uint8_t>& data,
                std::string& error);

// Writes data to `path`: as an item file when the existing file is one, or when no file exists
// and the data is small; as a regular file otherwise. `as_item` tells which way it went;
// `source` names the data in messages (a local file name, say).
bool PutEfsFile(CPacket& packet, const std::string& path, const std::vector<std::uint8_t>& data,
                const std::string& source, bool& as_item, std::string& error);

// A regular file with open, fstat, read and close; the file is closed on every path, and a file
// that does not come whole (fewer or more bytes than its size) fails.
bool ReadRegularFile(CPacket& packet, const std::string& path, std::vector<std::uint8_t>& out,
                     std::string& error);
// A regular file with open, writes of 512-byte blocks and close.
bool WriteRegularFile(CPacket& packet, const std::string& path,
                      const std::vector<std::uint8_t>& data, std::string& error);

}  // namespace velto::calibration
