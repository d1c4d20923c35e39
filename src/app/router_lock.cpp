/*
 * Names the lock files that keep one process per router and holds the locks a run has taken. Each
 * name joins a kind, a world and the router's text, e.g. "imei-system-123456789012345.lock"; text
 * that is not a plain name is replaced by a hash. The world keeps a device directory's locks apart
 * from the system's and from another directory's. RouterLocks takes each name at most once and
 * keeps every lock it gets until it is destroyed.
 */
#include "app/router_lock.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "calibration/sha256.h"

namespace velto::app {
namespace {

// The first 16 hex digits of SHA-256, that is 64 bits of the digest.
std::string ShortHash(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return calibration::Sha256Hex(std::span<const std::uint8_t>(bytes, text.size())).substr(0, 16);
}

// At most 64 characters, letters, digits, '.', '-' and '_' only, and no leading '.', so the name
// is neither hidden nor "." or "..".
bool PlainName(const std::string& text) {
  constexpr std::size_t kLongest = 64;
  return !text.empty() && text.size() <= kLongest && text.front() != '.' &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
         });
}

std::string LockName(const char* kind, const std::string& world, const std::string& what) {
  return std::string(kind) + "-" + world + "-" + (PlainName(what) ? what : ShortHash(what)) +
         ".lock";
}

}  // namespace

// No device directory gives "system"; otherwise "dir" and 8 hex digits of the canonical path's
// hash, so two spellings of one folder share locks. When canonicalising fails the raw text is
// hashed.
std::string RouterLockWorld(const std::string& device_dir) {
  if (device_dir.empty()) return "system";
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(device_dir, ec);
  return "dir" + ShortHash(ec ? device_dir : canonical.generic_string()).substr(0, 8);
}

std::string PlaceLockName(const std::string& world, const std::string& location) {
  return LockName("place", world, location);
}

std::string PortLockName(const std::string& world, const std::string& port_path) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(port_path, ec);
  const std::string path = ec ? port_path : canonical.generic_string();
  // /dev/ttyUSB2 reads as dev_ttyUSB2; other paths by their hash.
  std::string readable = path;
  std::replace(readable.begin(), readable.end(), '/', '_');
  while (!readable.empty() && readable.front() == '_') readable.erase(readable.begin());
  // When the slashed form is not plain, the hash is taken of the canonical path, not of that form.
  return LockName("port", world, PlainName(readable) ? readable : path);
}

std::string ImeiLockName(const std::string& world, const std::string& imei) {
  return LockName("imei", world, imei);
}

RouterLocks::RouterLocks(std::filesystem::path folder, std::string note)
    : folder_(std::move(folder)), note_(std::move(note)) {}

std::optional<std::string> RouterLocks::Take(const std::string& name) {
  // Without a lock folder no lock file is taken at all.
  if (folder_.empty()) return std::nullopt;
  // A name this run holds already is not locked a second time.
  for (const auto& [held, lock] : held_) {
    if (held == name) return std::nullopt;
  }
  platform::LockAttempt attempt = platform::TryLock(folder_ / name, note_);
  if (attempt.lock) {
    held_.emplace_back(name, std::move(attempt.lock));
    return std::nullopt;
  }
  // Any other failure to lock gives nothing, so the command goes on.
  if (attempt.held_elsewhere()) return attempt.holder;
  return std::nullopt;
}

}  // namespace velto::app
