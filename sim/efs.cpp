// EFS2 over DIAG subsystem 0x13 (and 0x3E, the second file system, served by the same tree).
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "sim/normal_firmware.h"

namespace velto::sim {
namespace {

constexpr std::uint32_t kEnoent = 2;
constexpr std::uint32_t kEbadf = 9;
constexpr std::uint32_t kEisdir = 21;
constexpr std::uint32_t kEinval = 22;
constexpr std::uint32_t kEmfile = 24;
constexpr std::uint32_t kEnametoolong = 36;

constexpr std::uint32_t kIfDir = 0x4000;
constexpr std::uint32_t kIfReg = 0x8000;
constexpr std::uint32_t kIfItem = 0xE000;
constexpr std::uint32_t kOCreat = 0x40;
constexpr std::uint32_t kOTrunc = 0x200;
constexpr std::uint32_t kAccessMask = 3;
constexpr std::size_t kMaxPath = 128;
// A read returns at most this many bytes, whatever count is asked for.
constexpr std::uint32_t kMaxRead = 512;
// At most this many descriptors are open at once.
constexpr std::uint32_t kMaxOpen = 4;
constexpr std::uint32_t kNoFd = 0xFFFFFFFF;

// Strips every leading '/', so "//nv/x" and "nv/x" name the same entry.
std::string Normalise(std::string p) {
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  return p;
}

// Folders are not stored: a path is a folder when it is empty (the root) or some key starts with
// it plus '/'. lower_bound finds the first key not below that prefix, so with key "nv/a", "nv" is
// a folder but "n" is not.
bool IsDirectory(const std::map<std::string, EfsFile>& efs, const std::string& path) {
  if (path.empty()) return true;
  const std::string prefix = path.back() == '/' ? path : path + "/";
  auto it = efs.lower_bound(prefix);
  return it != efs.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

using OpenFiles = std::map<std::uint32_t, EfsOpenFile>;

// One EFS request: its fields, the reply's header (the request's first four bytes echoed) and
// the tree and open files it works on. Each command below gives its outcome, or nothing when the
// request is malformed.
struct EfsCall {
  In in;
  Out head;
  std::map<std::string, EfsFile>& efs;
  OpenFiles& open;

  // Gives nothing when cstr finds no path there or the path is over kMaxPath characters; commands
  // then report the request as malformed.
  std::optional<std::string> PathAt(std::size_t at) {
    auto p = in.cstr(at);
    if (!p || p->size() > kMaxPath) return std::nullopt;
    return Normalise(*p);
  }

  Outcome Reply(std::string name) {
    Outcome o;
    o.name = std::move(name);
    o.replies.push_back(head.take());
    return o;
  }
};

// The stat reply of a file or folder: error, mode, size, one link and three times.
Outcome StatReply(EfsCall& c, std::string name, std::uint32_t err, std::uint32_t mode,
                  std::uint32_t size) {
  c.head.le32(err).le32(mode).le32(size).le32(1).le32(0).le32(0).le32(0);
  return c.Reply(std::move(name));
}

std::uint32_t FileMode(const EfsFile& file) {
  return (file.item ? kIfItem : kIfReg) | 0x1B6;
}

// An exact key is checked before the folder test. Folders report size 0 and missing paths ENOENT.
std::optional<Outcome> Stat(EfsCall& c) {
  auto path = c.PathAt(4);
  if (!path) return std::nullopt;
  std::uint32_t err = 0, mode = 0, size = 0;
  auto it = c.efs.find(*path);
  if (it != c.efs.end()) {
    mode = FileMode(it->second);
    size = static_cast<std::uint32_t>(it->second.data.size());
  } else if (IsDirectory(c.efs, *path)) {
    mode = kIfDir | 0x1FF;
  } else {
    err = kEnoent;
  }
  return StatReply(c, "efs stat " + *path, err, mode, size);
}

// Flags are at 4, a mode at 8 that need only be present, and the path at 12. Checks run in order:
// folder, missing without O_CREAT, too many open; only then is a missing file created.
std::optional<Outcome> Open(EfsCall& c) {
  auto flags = c.in.le32(4);
  auto path = c.PathAt(12);
  if (!flags || !c.in.le32(8) || !path) return std::nullopt;
  std::uint32_t fd = kNoFd, err = 0;
  const bool writable = (*flags & kAccessMask) != 0;
  auto it = c.efs.find(*path);
  if (path->size() > kMaxPath) {
    err = kEnametoolong;
  } else if (IsDirectory(c.efs, *path) && it == c.efs.end()) {
    err = kEisdir;
  } else if (it == c.efs.end() && !(*flags & kOCreat)) {
    err = kEnoent;
  } else if (c.open.size() >= kMaxOpen) {
    err = kEmfile;
  } else {
    if (it == c.efs.end()) it = c.efs.emplace(*path, EfsFile{}).first;
    // Truncation needs both a write access mode and O_TRUNC.
    if (writable && (*flags & kOTrunc)) it->second.data.clear();
    // Takes the lowest free descriptor, so with 0 and 2 open the new one is 1.
    fd = 0;
    while (c.open.count(fd)) ++fd;
    c.open[fd] = EfsOpenFile{*path, writable};
  }
  c.head.le32(fd).le32(err);
  return c.Reply("efs open " + *path);
}

std::optional<Outcome> Fstat(EfsCall& c) {
  auto fd = c.in.le32(4);
  if (!fd) return std::nullopt;
  auto f = c.open.find(*fd);
  // A descriptor whose path has left the tree answers EBADF.
  if (f == c.open.end() || !c.efs.count(f->second.path)) {
    return StatReply(c, "efs fstat", kEbadf, 0, 0);
  }
  const EfsFile& file = c.efs[f->second.path];
  return StatReply(c, "efs fstat", 0, FileMode(file), static_cast<std::uint32_t>(file.data.size()));
}

std::optional<Outcome> Read(EfsCall& c) {
  auto fd = c.in.le32(4), count = c.in.le32(8), offset = c.in.le32(12);
  if (!fd || !count || !offset) return std::nullopt;
  auto f = c.open.find(*fd);
  if (f == c.open.end() || !c.efs.count(f->second.path)) {
    c.head.le32(*fd).le32(*offset).le32(kNoFd).le32(kEbadf);
    return c.Reply("efs read");
  }
  const Bytes& data = c.efs[f->second.path].data;
  // With a 1000-byte file, count 800 and offset 700: want is 512, start is 700, and n = min(512,
  // 300) = 300. An offset past the end returns 0 bytes without error.
  const std::uint32_t want = std::min(*count, kMaxRead);
  const std::size_t start = std::min<std::size_t>(*offset, data.size());
  const std::size_t n = std::min<std::size_t>(want, data.size() - start);
  c.head.le32(*fd).le32(*offset).le32(static_cast<std::uint32_t>(n)).le32(0);
  c.head.bytes(std::span<const std::uint8_t>(data).subspan(start, n));
  return c.Reply("efs read");
}

std::optional<Outcome> Write(EfsCall& c) {
  auto fd = c.in.le32(4), offset = c.in.le32(8);
  if (!fd || !offset) return std::nullopt;
  auto f = c.open.find(*fd);
  auto data = c.in.from(12);
  // A descriptor that is not open, or was opened read-only, answers EBADF with kNoFd as the count.
  if (f == c.open.end() || !f->second.writable) {
    c.head.le32(*fd).le32(*offset).le32(kNoFd).le32(kEbadf);
    return c.Reply("efs write");
  }
  Bytes& file = c.efs[f->second.path].data;
  // An offset may reach 1 MiB past the end of the file; anything further gives EINVAL.
  if (*offset > file.size() + (1u << 20)) {
    c.head.le32(*fd).le32(*offset).le32(kNoFd).le32(kEinval);
    return c.Reply("efs write");
  }
  // Gaps are zero-filled: 4 bytes at offset 20 into a 10-byte file give 24 bytes, with bytes 10 to
  // 19 zero.
  if (file.size() < *offset + data.size()) file.resize(*offset + data.size(), 0);
  std::copy(data.begin(), data.end(), file.begin() + *offset);
  c.head.le32(*fd).le32(*offset).le32(static_cast<std::uint32_t>(data.size())).le32(0);
  return c.Reply("efs write");
}

std::optional<Outcome> Close(EfsCall& c) {
  auto fd = c.in.le32(4);
  if (!fd) return std::nullopt;
  // Closing an fd that is not open answers EBADF.
  const bool was_open = c.open.erase(*fd) > 0;
  c.head.le32(was_open ? 0 : kEbadf);
  return c.Reply("efs close");
}

// Reads an item file whole in one reply.
std::optional<Outcome> GetItem(EfsCall& c) {
  // path_len need only be present. The path is read from offset 14 up to its terminator, and seq
  // is echoed in the reply.
  auto max = c.in.le32(4), path_len = c.in.le32(8), seq = c.in.le16(12);
  auto path = c.PathAt(14);
  if (!max || !path_len || !seq || !path) return std::nullopt;
  auto it = c.efs.find(*path);
  if (it == c.efs.end() || !it->second.item) {
    const std::uint32_t err = it == c.efs.end() ? kEnoent : kEinval;
    c.head.le32(kNoFd).le32(err).le16(*seq);
    return c.Reply("efs get " + *path);
  }
  const Bytes& data = it->second.data;
  // A longer item is cut to max bytes with no error. Missing paths give ENOENT and regular files
  // EINVAL.
  const std::size_t n = std::min<std::size_t>(data.size(), *max);
  c.head.le32(static_cast<std::uint32_t>(n)).le32(0).le16(*seq);
  c.head.bytes(std::span<const std::uint8_t>(data).first(n));
  return c.Reply("efs get " + *path);
}

// Writes an item file whole from one request.
std::optional<Outcome> PutItem(EfsCall& c) {
  auto len = c.in.le32(4), flags = c.in.le32(8), seq = c.in.le16(12);
  // Items over 4096 bytes are malformed. The path follows the data, so an 8-byte item has its path
  // at 22.
  if (!len || !flags || !seq || *len > 4096) return std::nullopt;
  auto data = c.in.slice(14, *len);
  auto path = c.PathAt(14 + *len);
  if (data.size() != *len || !path) return std::nullopt;
  std::uint32_t err = 0;
  auto it = c.efs.find(*path);
  // A missing item is created only with O_CREAT, and a regular file cannot become an item;
  // otherwise the entry is replaced whole.
  if (it == c.efs.end() && !(*flags & kOCreat)) {
    err = kEnoent;
  } else if (it != c.efs.end() && !it->second.item) {
    err = kEinval;
  } else {
    c.efs[*path] = EfsFile{true, Bytes(data.begin(), data.end())};
  }
  // Unlike get, this reply puts seq before the error.
  c.head.le16(*seq).le32(err);
  return c.Reply("efs put " + *path);
}

// The EFS commands by their subsystem command code.
struct EfsCommand {
  std::uint32_t code;
  const char* what;
  std::optional<Outcome> (*run)(EfsCall&);
};
constexpr EfsCommand kEfsCommands[] = {
    {0x0F, "stat", Stat},   {0x02, "open", Open},   {0x11, "fstat", Fstat}, {0x04, "read", Read},
    {0x05, "write", Write}, {0x03, "close", Close}, {0x27, "get", GetItem}, {0x26, "put", PutItem},
};

}  // namespace

Outcome NormalFirmware::Efs(const Bytes& req) {
  // Subsystem() has already required four bytes, so the echo and the 16-bit command at offset 2
  // are present.
  EfsCall call{In(req), Out{req[0], req[1], req[2], req[3]}, s_.efs, open_};
  const std::uint32_t cmd = *call.in.le16(2);
  const auto* command = std::find_if(std::begin(kEfsCommands), std::end(kEfsCommands),
                                     [cmd](const EfsCommand& c) { return c.code == cmd; });
  if (command == std::end(kEfsCommands)) {
    // Unknown codes get error byte 0x13 with the echoed request.
    return Error(0x13, req, "efs unknown command " + std::to_string(cmd));
  }
  auto outcome = command->run(call);
  // A command that gives nothing had a missing or out-of-range field and is answered with error
  // byte 0x15.
  if (!outcome) return Error(0x15, req, "efs " + std::string(command->what) + " (malformed)");
  return std::move(*outcome);
}

}  // namespace velto::sim
