#pragma once

// What the simulated router is and which faults it plays: built from defaults and a small JSON
// scenario file.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/bytes.h"

namespace velto::sim {

enum class Mode { kStorage, kNormal, kBootLoader, kProgrammer, kGone };
enum class BootLoader { kDmss, kSahara };
// How the nine version texts are laid out in the 0x39 reply; each gives a reply length that the
// tool reads as one of its layouts.
enum class VersionLayout { kShortFour, kFour, kEight, kNine };

const char* ModeName(Mode m);

struct Fault {
  enum class Kind {
    kSilence,             // no reply to a matching request
    kBadCrc,              // the reply's CRC is wrong
    kTrickle,             // the reply is written a byte at a time, trickle_ms apart
    kGap,                 // the reply is written in two pieces, gap_ms apart: its first split_at
                          // bytes (0: half of it), then the rest
    kNak,                 // the mode's error reply (DIAG 0x13, DMSS NAK, streaming error)
    kRejectBlock,         // a checksummed block is rejected although it is good
    kNoReturn,            // the port does not come back after the next mode change
    kResetMidImage,       // the router restarts after after_bytes of an image
    kBusyBackup,          // the board-side backup answers busy `times` times
    kSlowFlash,           // each block result waits delay_ms (scaled)
    kFlashLogFail,        // the boot-image check prints a failure step
    kReenumerate,         // no reply: the router leaves USB and returns in the same mode, on a new
                          // pseudo-terminal under the same port number (an old handle is dead)
    kNoReturnAfterFlash,  // the port does not come back after the first restart of the new
                          // firmware (the reset that ends an update)
    kRefuseNvWrite,       // a matching NV write is answered with status `code` (read-only 7 when
                          // unset) and not stored, as firmware that will not take an item back does
  };
  Kind kind = Kind::kSilence;
  Bytes match;    // request payload prefix; empty matches any request
  int times = 1;  // how often it fires; -1 = always
  int trickle_ms = 2;
  // The pause inside a gapped reply. Like trickle_ms it is not scaled: both play the line (a USB
  // serial adapter on a busy PC), which the tool's unscaled poll intervals meet in real time; a
  // scaled gap would shrink below the very interval it is meant to outlast.
  std::uint32_t gap_ms = 0;
  std::uint32_t split_at = 0;
  std::uint32_t code = 0;  // NAK reason or streaming error code
  std::uint64_t after_bytes = 0;
  std::uint32_t delay_ms = 0;
};

struct EfsFile {
  bool item = false;  // an NV item file rather than a regular file
  Bytes data;
};

struct SimConfig {
  Mode start_mode = Mode::kNormal;
  BootLoader boot_loader = BootLoader::kDmss;
  std::uint32_t sahara_mode = 0;  // 0 image transfer pending, 2 memory debug
  // The image the Sahara ROM asks for. Unset: what the host expects of the way the ROM was
  // reached. A ROM the firmware's switch started asks for 7 (the host saw a running router and
  // knows no better); one found waiting asks for 13 when its hello says mode 0, else 7.
  std::optional<std::uint32_t> sahara_image_id;
  VersionLayout version_layout = VersionLayout::kNine;
  bool versions_packed = false;  // texts without the zero byte after each
  bool drivers_installed = true;

  std::uint32_t esn = 0x8A1B2C3D;
  std::string imei = "861234567890123";
  std::string barcode = "VLT2024SIM000001";
  // The ninth version is the router's version key: by default one the sample package fits, so
  // that `velto --simulate update` updates the simulated router.
  std::array<std::string, 9> versions = {"MW01.00.10.00", "MW9615_SIM_HW", "WEBUI_01.00.10",
                                         "MDM9615M",      "1.0.10",        "SIM-BOOT-01",
                                         "SIM-AMSS-01",   "SIM-APPS-01",   "MW9615_EUV01.00.10"};
  std::string version_key = "MW01.00.10.00";
  std::optional<std::string> web_body;  // default: built from the versions and the IMEI
  std::string spc = "000000";
  std::uint32_t a5_state = 1;
  std::array<std::uint8_t, 6> wifi_mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

  std::map<std::uint16_t, Bytes> nv;  // extra items (128 bytes each, zero padded)
  std::set<std::uint16_t> inactive_nv;
  std::set<std::uint16_t> readonly_nv;
  // Items a reflash keeps (they live outside the file system a reflash rewrites).
  std::set<std::uint16_t> persistent_nv = {0, 22, 550};
  std::map<std::string, EfsFile> efs;
  Bytes partition_table;  // the router's current table; empty = none yet

  int diag_port = 12;
  int ui_port = 11;
  int download_port = 13;
  int port_step = 0;  // added to every number at each re-enumeration
  // Where the router is plugged in: the same through every re-enumeration, recorded for each of
  // its ports in the device directory. Empty: "1-<diag_port>", so that routers given different
  // port numbers are at different places too.
  std::string location;
  // A router the system cannot place: its ports are published without a locations/ entry, as a
  // PC that gives no place for them shows them.
  bool unplaced = false;
  // The name the flash programmer's port shows; some drivers call it a diagnostics port.
  std::string programmer_port_name = "HS-USB QDLoader 9008";
  std::string diag_service = "kvodcdiag";
  std::string download_service = "qcusbser";
  std::uint32_t reenumerate_ms = 4000;  // absent time after a mode change (scaled)
  // Absent time after the flash programmer's reset, while the new firmware boots (scaled);
  // unset: reenumerate_ms. A late router takes 40000.
  std::optional<std::uint32_t> reset_return_ms;
  std::uint32_t boot_ms = 1500;  // storage switch to ports (scaled)
  // How long the programmer a Sahara boot ROM has taken takes to start before it answers (scaled);
  // frames sent before then are lost, as on a router still jumping to it.
  std::uint32_t programmer_start_ms = 0;
  // Every one of the router's own delays (re-enumeration, boot, the boot-image check, slow
  // flash) is this many times longer: a slow router. At least 1.
  std::uint32_t slowness = 1;
  // The router's own delays (re-enumeration, boot, the boot-image check, slow flash); off for
  // benchmarks that measure the host and the line alone.
  bool pacing = true;

  std::vector<Fault> faults;
  // Of several routers started together, the one (1 = the first) the faults are for; 0: each.
  int faults_on = 0;
};

// Fills cfg from a scenario document (JSON text). Unknown keys are errors, so a typo in a test's
// scenario does not silently test the default router.
bool ParseScenario(const std::string& json_text, SimConfig& cfg, std::string& error);

}  // namespace velto::sim
