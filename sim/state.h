#pragma once

// Everything the simulated router remembers: identity, NV items, the EFS tree, the flash model,
// the maker's flags and the board-side backup area; plus the fault book and the outcome type the
// protocol responders hand back to the router.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/config.h"

namespace velto::sim {

inline constexpr std::size_t kNvItemSize = 128;
inline constexpr std::uint16_t kNvStatusOk = 0;
inline constexpr std::uint16_t kNvStatusNotActive = 5;
inline constexpr std::uint16_t kNvStatusReadOnly = 7;

struct BoardBackupResult {
  std::uint8_t status = 6;  // "not supported" until a backup or restore ran
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
};

struct RouterState {
  explicit RouterState(const SimConfig& cfg);

  std::uint32_t esn = 0;
  std::array<std::string, 9> versions;
  std::string version_key;
  std::string spc;
  std::uint32_t a5_state = 1;

  std::map<std::uint16_t, Bytes> nv;  // each 128 bytes
  std::set<std::uint16_t> inactive_nv;
  std::set<std::uint16_t> readonly_nv;
  std::set<std::uint16_t> persistent_nv;
  std::map<std::string, EfsFile> efs;

  Bytes partition_table;
  std::map<std::string, Bytes> flash;    // partition name -> bytes written
  std::vector<std::string> flash_order;  // partitions in the order first opened
  bool reflashed_this_session = false;   // some partition was written since the programmer began
  bool runs_new_firmware = false;        // a reflash was applied since the router started
  bool table_replaced = false;           // the partition layout changed in this session

  bool special_dl = false;
  bool autorun = true;
  bool offline = false;
  bool ftm = false;
  int cal_mode = -1;  // -1 never set, 2 off, 3 on
  std::array<std::uint8_t, 6> wifi_mac{};

  std::map<std::uint16_t, Bytes> board_backup_nv;   // the board's own copy of NV items
  std::map<std::uint32_t, Bytes> board_backup_efs;  // and of EFS item files, by number
  bool board_backup_valid = false;
  BoardBackupResult board_result;
  int board_busy_polls = 0;

  std::optional<std::string> web_body;

  // The IMEI as NV item 550 stores it (length, BCD digits low nibble first).
  static Bytes EncodeImei(const std::string& digits);
  std::string Imei() const;
  std::string WebBody() const;
  // What a reflash does once the router restarts from the programmer: NV items and EFS files
  // outside the persistent set are gone, the versions come from what was written.
  void ApplyReflash();
};

// The faults of a scenario, each fired as often as it says.
class FaultBook {
 public:
  explicit FaultBook(std::vector<Fault> faults) : faults_(std::move(faults)) {}
  // Arms one more fault, after those already armed.
  void Add(Fault fault) { faults_.push_back(std::move(fault)); }
  // Disarms every fault.
  void Clear() { faults_.clear(); }
  // Takes the first armed fault of that kind whose prefix matches the request.
  std::optional<Fault> Take(Fault::Kind kind, std::span<const std::uint8_t> request = {});
  bool Armed(Fault::Kind kind) const;
  // The first armed fault of that kind, without firing it.
  const Fault* Peek(Fault::Kind kind) const;

 private:
  std::vector<Fault> faults_;
};

enum class Next {
  kNone,
  kRestartFirmware,    // DIAG reset: the firmware restarts
  kToBootLoader,       // switch to downloader
  kToProgrammer,       // the boot loader started the programmer
  kProgrammerReset,    // the programmer reset the router: the new firmware boots
  kCrashToBootLoader,  // reset in the middle of an image: the broken firmware stays in the loader
  kReenumerate,        // the router drops off USB and comes back as it was, on a new line
};

struct Outcome {
  Outcome() = default;
  explicit Outcome(std::string n, std::vector<Bytes> r = {})
      : name(std::move(n)), replies(std::move(r)) {}

  std::string name;            // the decoded command, for the byte log
  std::vector<Bytes> replies;  // payloads, framed by the protocol's rule
  std::vector<Bytes> raw;      // unframed bytes sent after the replies
  // Unframed bytes the router prints a while later, once the host has taken the replies off the
  // line (a log printed while the device works, not part of the answer). later_ms is scaled.
  Bytes later;
  std::uint32_t later_ms = 0;
  std::vector<std::string> violations;
  Next next = Next::kNone;
};

}  // namespace velto::sim
