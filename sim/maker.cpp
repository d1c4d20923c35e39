// The maker's own DIAG subsystem commands: download-mode flags, autorun, the 0xA5 state, the
// partition table, the board-side NV backup, calibration mode and the WiFi MAC address.
#include <algorithm>
#include <cstdio>

#include "sim/normal_firmware.h"

namespace velto::sim {
namespace {

// A batch naming more ids than this is answered with status 1, and nothing is queued.
constexpr std::size_t kBatchSlots = 50;
// Every batch request is exactly 7 header bytes plus this id area, whatever its count. A full
// batch of 50 ids uses bytes 7 to 206.
constexpr std::size_t kIdArea = 350;
// A slot holding this value is skipped, so listed falls short of count and the whole backup fails.
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

// The item is padded to eight decimal digits, so item 550 maps to "nv/item_files/rfnv/00000550".
std::string EfsItemPath(std::uint32_t item) {
  char name[48];
  std::snprintf(name, sizeof name, "nv/item_files/rfnv/%08u", item);
  return name;
}

}  // namespace

// Dispatches on the subsystem byte req[1] and the little-endian command word in bytes 2 and 3.
// Replies start with the request's four header bytes echoed back. Anything that matches no case
// gets error 0x13 with the request attached.
Outcome NormalFirmware::Maker(const Bytes& req) {
  In in(req);
  Out head{req[0], req[1], req[2], req[3]};
  const std::uint8_t sub = req[1];
  const std::uint16_t cmd = static_cast<std::uint16_t>(*in.le16(2));
  Outcome o;
  // Appends the status byte to the echoed header and returns o by value, so each case can return
  // it directly.
  auto reply_status = [&](std::uint8_t status, const std::string& name) {
    o.name = name;
    o.replies.push_back(head.u8(status).take());
    return o;
  };
  // Exact size only: 4 means the header alone, and 5 the header plus one argument byte.
  auto with_byte = [&](std::size_t n) { return req.size() == n; };

  switch (sub) {
    case 0xAA:  // special download mode
      // Arguments 0 and 1 set the flag, and 2 is the query below; any other value falls through to
      // the error.
      if (cmd == 0 && with_byte(5) && req[4] <= 1) {
        s_.special_dl = req[4] == 1;
        return reply_status(
            0, s_.special_dl ? "special download mode on" : "special download mode off");
      }
      if (cmd == 0 && with_byte(5) && req[4] == 2) {
        // The query changes nothing: status 0 when the mode is on, 1 when it is off.
        return reply_status(s_.special_dl ? 0 : 1, "special download mode query");
      }
      break;
    case 0xA1:  // autorun of the storage function
      if (cmd == 0 && with_byte(5) && req[4] <= 1) {
        s_.autorun = req[4] == 1;
        return reply_status(0, s_.autorun ? "autorun on" : "autorun off");
      }
      break;
    case 0xA5:
      if (cmd == 0x000F && with_byte(4)) {
        // The state is reported as the status byte itself.
        return reply_status(static_cast<std::uint8_t>(s_.a5_state), "a5 state");
      }
      break;
    case 0xC9:  // the router's current partition table
      if (cmd == 0x000F && with_byte(4)) {
        o.name = "read partition table";
        const bool have = !s_.partition_table.empty();
        // A 16-bit status comes first (0 with a table stored, 1 without), then the table's size
        // and its bytes. An empty table gives status 1, size 0 and no bytes.
        head.le16(have ? 0 : 1).le16(static_cast<std::uint32_t>(s_.partition_table.size()));
        o.replies.push_back(head.bytes(s_.partition_table).take());
        return o;
      }
      break;
    case 0xF0:
      // BoardBackup checks sizes and commands itself, with its own error replies.
      return BoardBackup(req);
    case 0xD0:  // calibration mode: off restores the SSID and password from the MAC
      if ((cmd == 0x0200 || cmd == 0x0300) && with_byte(4)) {
        // cal_mode stores 2 or 3, the high byte of the command that set it.
        s_.cal_mode = cmd == 0x0200 ? 2 : 3;
        return reply_status(0, cmd == 0x0200 ? "cal mode off" : "cal mode on");
      }
      break;
    case 0xCD:
      // Accepted with status 0; nothing is stored.
      if (cmd == 0x0018 && with_byte(4)) return reply_status(0, "cd18");
      break;
    case 0xCF:
    case 0xCE:
    case 0xFA:
    case 0xD3:
    case 0xC8:
      // Mac answers any mismatch with 0x15 instead of this function's 0x13.
      return Mac(req);
    default:
      break;
  }
  return Error(0x13, req, "unknown subsystem command");
}

// Each subsystem offers a read and a write of the same six-byte s_.wifi_mac; they differ only in
// request size, MAC offset and reply layout. A request that matches no form exactly gets error
// 0x15.
Outcome NormalFirmware::Mac(const Bytes& req) {
  In in(req);
  Out head{req[0], req[1], req[2], req[3]};
  const std::uint8_t sub = req[1];
  const std::uint16_t cmd = static_cast<std::uint16_t>(*in.le16(2));
  Outcome o;
  // Copies six bytes from offset at into wifi_mac. Each caller has checked the request size first,
  // so for 0xC8 writing with 10 bytes the MAC is bytes 4 to 9.
  auto store = [&](std::size_t at) {
    auto mac = in.slice(at, 6);
    std::copy(mac.begin(), mac.end(), s_.wifi_mac.begin());
  };
  if (sub == 0xCF && cmd == 0x0100 && req.size() == 4) {
    o.name = "read mac (0)";
    o.replies.push_back(head.u8(0).bytes(s_.wifi_mac).take());
  } else if (sub == 0xCE && cmd == 0 && req.size() == 11 && req[4] == 6) {
    store(5);
    o.name = "write mac (0)";
    o.replies.push_back(head.u8(0).take());
  } else if (sub == 0xFA && cmd == 0x0005 && req.size() == 4) {
    o.name = "read mac (1)";
    o.replies.push_back(head.u8(0).bytes(s_.wifi_mac).take());
  } else if (sub == 0xFA && cmd == 0x0006 && req.size() == 11) {
    store(5);
    o.name = "write mac (1)";
    o.replies.push_back(head.u8(0).take());
  } else if (sub == 0xD3 && cmd == 0 && req.size() == 12) {
    o.name = "read mac (2)";
    // Instead of echoing the request, the reply uses a fixed header with command byte 0, then the
    // MAC and a trailing 0.
    o.replies.push_back(Out{0x4B, 0xD3, 0x00, 0x00}.bytes(s_.wifi_mac).u8(0).take());
  } else if (sub == 0xD3 && cmd == 0x0001 && req.size() == 11) {
    store(4);
    o.name = "write mac (2)";
    // The write's reply echoes the stored MAC back.
    o.replies.push_back(Out{0x4B, 0xD3, 0x01, 0x00}.bytes(s_.wifi_mac).u8(0).take());
  } else if (sub == 0xC8 && cmd == 0x0001 && req.size() == 4) {
    o.name = "read mac (3)";
    o.replies.push_back(head.u8(0).bytes(s_.wifi_mac).take());
  } else if (sub == 0xC8 && cmd == 0x0002 && req.size() == 10) {
    store(4);
    o.name = "write mac (3)";
    o.replies.push_back(head.u8(0).take());
  } else {
    return Error(0x15, req, "mac command (malformed)");
  }
  return o;
}

// Command 0 queues item ids in pending_batch_ over one or more batches; the batch with more == 0
// takes the snapshot. Command 1 reports board_result, after any busy polls. Command 2 restores the
// snapshot into s_.nv and s_.efs.
Outcome NormalFirmware::BoardBackup(const Bytes& req) {
  In in(req);
  const std::uint16_t cmd = static_cast<std::uint16_t>(*in.le16(2));
  Out head{req[0], req[1], req[2], req[3]};
  Outcome o;
  if (cmd == 0x0000) {  // one batch of item numbers
    auto more = in.u8(4);
    auto count = in.le16(5);
    // The more byte sits at 4 and the count at 5 and 6, and the request must be exactly 357 bytes.
    if (!more || !count || req.size() != 7 + kIdArea)
      return Error(0x15, req, "backup batch (malformed)");
    o.name = "backup batch of " + std::to_string(*count);
    // An oversized count leaves pending_batch_ and board_result untouched.
    if (*count > kBatchSlots) {
      o.replies.push_back(head.u8(1).take());
      return o;
    }
    std::size_t listed = 0;
    // Id i is read from offset 7 + 4i.
    for (std::size_t i = 0; i < *count; ++i) {
      const std::uint32_t item = *in.le32(7 + 4 * i);
      if (item == kEmptySlot) continue;
      pending_batch_.push_back(item);
      ++listed;
    }
    // A count of 3 with one empty slot queues 2, and the result becomes status 2 with all ids
    // queued so far. The reply still says 0: the failure shows only through the status command.
    if (listed != *count) {
      // The board counts the ids it parsed; a count that disagrees fails the whole backup.
      s_.board_result = {2, static_cast<std::uint32_t>(pending_batch_.size()), 0};
      pending_batch_.clear();
      o.replies.push_back(head.u8(0).take());
      return o;
    }
    // The last batch replaces any earlier snapshot entirely.
    if (*more == 0) {
      s_.board_backup_nv.clear();
      s_.board_backup_efs.clear();
      for (std::uint32_t item : pending_batch_) {
        // Only ids that fit 16 bits are looked up in NV; every id is also looked up as an EFS
        // file, so one id can land in both maps.
        auto nv = item <= 0xFFFF ? s_.nv.find(static_cast<std::uint16_t>(item)) : s_.nv.end();
        if (nv != s_.nv.end()) s_.board_backup_nv[nv->first] = nv->second;
        if (auto f = s_.efs.find(EfsItemPath(item)); f != s_.efs.end()) {
          s_.board_backup_efs[item] = f->second.data;
        }
      }
      // The snapshot counts as valid even when no item was found; value1 counts the ids requested,
      // not the ones found.
      s_.board_backup_valid = true;
      s_.board_result = {0, static_cast<std::uint32_t>(pending_batch_.size()), 0};
      pending_batch_.clear();
      if (auto busy = faults_.Take(Fault::Kind::kBusyBackup, req)) {
        // Status polls then report busy that many times: code polls, or 3 when code is 0 or times
        // is negative.
        s_.board_busy_polls = busy->times < 0 ? 3 : static_cast<int>(busy->code ? busy->code : 3);
      }
    }
    o.replies.push_back(head.u8(0).take());
    return o;
  }
  if (cmd == 0x0001) {  // status
    if (req.size() != 4) return Error(0x15, req, "backup status (malformed)");
    // With 3 busy polls, the stored result appears on the fourth status request.
    if (s_.board_busy_polls > 0) {
      --s_.board_busy_polls;
      o.name = "backup status: busy";
      // Busy is status byte 5 with both values zero.
      o.replies.push_back(head.u8(0).u8(5).le32(0).le32(0).take());
      return o;
    }
    const auto& r = s_.board_result;
    o.name = "backup status " + std::to_string(r.status);
    o.replies.push_back(head.u8(0).u8(r.status).le32(r.value1).le32(r.value2).take());
    return o;
  }
  if (cmd == 0x0002) {  // restore from the board's own area
    if (req.size() != 4) return Error(0x15, req, "backup restore (malformed)");
    o.name = "backup restore";
    if (!s_.board_backup_valid) {
      // Without a snapshot the result becomes status 1, while the reply itself still says 0.
      s_.board_result = {1, 0, 0};
    } else {
      // Stored items overwrite current NV values and EFS files. An id held in both maps counts
      // twice in value1.
      for (const auto& [item, data] : s_.board_backup_nv) s_.nv[item] = data;
      for (const auto& [item, data] : s_.board_backup_efs) {
        s_.efs[EfsItemPath(item)] = EfsFile{true, data};
      }
      s_.board_result = {
          0, static_cast<std::uint32_t>(s_.board_backup_nv.size() + s_.board_backup_efs.size()), 0};
    }
    o.replies.push_back(head.u8(0).take());
    return o;
  }
  return Error(0x13, req, "unknown backup command");
}

}  // namespace velto::sim
