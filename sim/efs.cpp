// EFS2 over DIAG subsystem 0x13 (and 0x3E, the second file system, served by the same tree).
#include <algorithm>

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
constexpr std::uint32_t kMaxRead = 512;
constexpr std::uint32_t kMaxOpen = 4;
constexpr std::uint32_t kNoFd = 0xFFFFFFFF;

std::string Normalise(std::string p) {
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  return p;
}

bool IsDirectory(const std::map<std::string, EfsFile>& efs, const std::string& path) {
  if (path.empty()) return true;
  const std::string prefix = path.back() == '/' ? path : path + "/";
  auto it = efs.lower_bound(prefix);
  return it != efs.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Outcome NormalFirmware::Efs(const Bytes& req) {
  In in(req);
  const std::uint32_t cmd = *in.le16(2);
  Out head{req[0], req[1], req[2], req[3]};
  Outcome o;
  auto bad = [&](const std::string& what) {
    return Error(0x15, req, "efs " + what + " (malformed)");
  };
  auto path_at = [&](std::size_t at) -> std::optional<std::string> {
    auto p = in.cstr(at);
    if (!p || p->size() > kMaxPath) return std::nullopt;
    return Normalise(*p);
  };

  switch (cmd) {
    case 0x0F: {  // stat
      auto path = path_at(4);
      if (!path) return bad("stat");
      o.name = "efs stat " + *path;
      std::uint32_t err = 0, mode = 0, size = 0;
      auto it = s_.efs.find(*path);
      if (it != s_.efs.end()) {
        mode = (it->second.item ? kIfItem : kIfReg) | 0x1B6;
        size = static_cast<std::uint32_t>(it->second.data.size());
      } else if (IsDirectory(s_.efs, *path)) {
        mode = kIfDir | 0x1FF;
      } else {
        err = kEnoent;
      }
      o.replies.push_back(
          head.le32(err).le32(mode).le32(size).le32(1).le32(0).le32(0).le32(0).take());
      return o;
    }
    case 0x02: {  // open
      auto flags = in.le32(4);
      auto path = path_at(12);
      if (!flags || !in.le32(8) || !path) return bad("open");
      o.name = "efs open " + *path;
      std::uint32_t fd = kNoFd, err = 0;
      const bool writable = (*flags & kAccessMask) != 0;
      auto it = s_.efs.find(*path);
      if (path->size() > kMaxPath) {
        err = kEnametoolong;
      } else if (IsDirectory(s_.efs, *path) && it == s_.efs.end()) {
        err = kEisdir;
      } else if (it == s_.efs.end() && !(*flags & kOCreat)) {
        err = kEnoent;
      } else if (open_.size() >= kMaxOpen) {
        err = kEmfile;
      } else {
        if (it == s_.efs.end()) it = s_.efs.emplace(*path, EfsFile{}).first;
        if (writable && (*flags & kOTrunc)) it->second.data.clear();
        fd = 0;
        while (open_.count(fd)) ++fd;
        open_[fd] = OpenFile{*path, writable};
      }
      o.replies.push_back(head.le32(fd).le32(err).take());
      return o;
    }
    case 0x11: {  // fstat
      auto fd = in.le32(4);
      if (!fd) return bad("fstat");
      o.name = "efs fstat";
      auto f = open_.find(*fd);
      std::uint32_t err = 0, mode = 0, size = 0;
      if (f == open_.end() || !s_.efs.count(f->second.path)) {
        err = kEbadf;
      } else {
        const EfsFile& file = s_.efs[f->second.path];
        mode = (file.item ? kIfItem : kIfReg) | 0x1B6;
        size = static_cast<std::uint32_t>(file.data.size());
      }
      o.replies.push_back(
          head.le32(err).le32(mode).le32(size).le32(1).le32(0).le32(0).le32(0).take());
      return o;
    }
    case 0x04: {  // read
      auto fd = in.le32(4), count = in.le32(8), offset = in.le32(12);
      if (!fd || !count || !offset) return bad("read");
      o.name = "efs read";
      auto f = open_.find(*fd);
      if (f == open_.end() || !s_.efs.count(f->second.path)) {
        o.replies.push_back(head.le32(*fd).le32(*offset).le32(kNoFd).le32(kEbadf).take());
        return o;
      }
      const Bytes& data = s_.efs[f->second.path].data;
      const std::uint32_t want = std::min(*count, kMaxRead);
      const std::size_t start = std::min<std::size_t>(*offset, data.size());
      const std::size_t n = std::min<std::size_t>(want, data.size() - start);
      head.le32(*fd).le32(*offset).le32(static_cast<std::uint32_t>(n)).le32(0);
      head.bytes(std::span<const std::uint8_t>(data).subspan(start, n));
      o.replies.push_back(head.take());
      return o;
    }
    case 0x05: {  // write
      auto fd = in.le32(4), offset = in.le32(8);
      if (!fd || !offset) return bad("write");
      o.name = "efs write";
      auto f = open_.find(*fd);
      auto data = in.from(12);
      if (f == open_.end() || !f->second.writable) {
        o.replies.push_back(head.le32(*fd).le32(*offset).le32(kNoFd).le32(kEbadf).take());
        return o;
      }
      Bytes& file = s_.efs[f->second.path].data;
      if (*offset > file.size() + (1u << 20)) {
        o.replies.push_back(head.le32(*fd).le32(*offset).le32(kNoFd).le32(kEinval).take());
        return o;
      }
      if (file.size() < *offset + data.size()) file.resize(*offset + data.size(), 0);
      std::copy(data.begin(), data.end(), file.begin() + *offset);
      o.replies.push_back(head.le32(*fd)
                              .le32(*offset)
                              .le32(static_cast<std::uint32_t>(data.size()))
                              .le32(0)
                              .take());
      return o;
    }
    case 0x03: {  // close
      auto fd = in.le32(4);
      if (!fd) return bad("close");
      o.name = "efs close";
      const bool was_open = open_.erase(*fd) > 0;
      o.replies.push_back(head.le32(was_open ? 0 : kEbadf).take());
      return o;
    }
    case 0x27: {  // get an item file
      auto max = in.le32(4), path_len = in.le32(8), seq = in.le16(12);
      auto path = path_at(14);
      if (!max || !path_len || !seq || !path) return bad("get");
      o.name = "efs get " + *path;
      auto it = s_.efs.find(*path);
      if (it == s_.efs.end() || !it->second.item) {
        const std::uint32_t err = it == s_.efs.end() ? kEnoent : kEinval;
        o.replies.push_back(head.le32(kNoFd).le32(err).le16(*seq).take());
        return o;
      }
      const Bytes& data = it->second.data;
      const std::size_t n = std::min<std::size_t>(data.size(), *max);
      head.le32(static_cast<std::uint32_t>(n)).le32(0).le16(*seq);
      head.bytes(std::span<const std::uint8_t>(data).first(n));
      o.replies.push_back(head.take());
      return o;
    }
    case 0x26: {  // put an item file
      auto len = in.le32(4), flags = in.le32(8), seq = in.le16(12);
      if (!len || !flags || !seq || *len > 4096) return bad("put");
      auto data = in.slice(14, *len);
      auto path = path_at(14 + *len);
      if (data.size() != *len || !path) return bad("put");
      o.name = "efs put " + *path;
      std::uint32_t err = 0;
      auto it = s_.efs.find(*path);
      if (it == s_.efs.end() && !(*flags & kOCreat)) {
        err = kEnoent;
      } else if (it != s_.efs.end() && !it->second.item) {
        err = kEinval;
      } else {
        s_.efs[*path] = EfsFile{true, Bytes(data.begin(), data.end())};
      }
      o.replies.push_back(head.le16(*seq).le32(err).take());
      return o;
    }
    default:
      return Error(0x13, req, "efs unknown command " + std::to_string(cmd));
  }
}

}  // namespace velto::sim
