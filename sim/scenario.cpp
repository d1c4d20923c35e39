// The scenario file: a small JSON document naming the router's settings and its faults.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "sim/config.h"

namespace velto::sim {
namespace {

using json = nlohmann::json;

// Thrown by every parsing helper below and caught only in ParseScenario, which copies `text` into
// its `error` output, so a helper several calls deep can abandon the whole parse without passing
// an error back by hand.
struct Problem {
  std::string text;
};

// `key` serves only to name the field in the message. A value that is not a JSON string throws
// json::exception from get, which ParseScenario also catches.
Bytes HexField(const json& v, const std::string& key) {
  auto b = FromHex(v.get<std::string>());
  if (!b) throw Problem{key + ": not hex bytes"};
  return *b;
}

// Takes either a JSON unsigned number up to 0xFFFFFFFF or a string read by strtoul with base 0, so
// "0x1F" gives 31 and "017" gives 15 (octal). Negative numbers, floats, empty strings and strings
// with trailing characters all end at the throw.
std::uint32_t Number(const json& v, const std::string& key) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFu)
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    const unsigned long n = std::strtoul(s.c_str(), &end, 0);
    // A leading '-' is refused because strtoul would accept it and wrap the value, e.g. "-1" into
    // a huge unsigned number.
    if (!s.empty() && s[0] != '-' && *end == 0 && n <= 0xFFFFFFFFul)
      return static_cast<std::uint32_t>(n);
  }
  throw Problem{key + ": not a non-negative number"};
}

// NV item numbers are 16-bit on the wire; a larger number would silently name another item.
std::uint16_t Item(const json& v, const std::string& key) {
  const std::uint32_t n = Number(v, key);
  // For example, 70000 passes Number but is refused here instead of being truncated to item 4464.
  if (n > 0xFFFF) throw Problem{key + ": item numbers go up to 65535"};
  return static_cast<std::uint16_t>(n);
}

Fault ParseFault(const json& f) {
  static const std::pair<const char*, Fault::Kind> kinds[] = {
      {"silence", Fault::Kind::kSilence},
      {"bad_crc", Fault::Kind::kBadCrc},
      {"trickle", Fault::Kind::kTrickle},
      {"gap", Fault::Kind::kGap},
      {"nak", Fault::Kind::kNak},
      {"reject_block", Fault::Kind::kRejectBlock},
      {"no_return", Fault::Kind::kNoReturn},
      {"reset_mid_image", Fault::Kind::kResetMidImage},
      {"busy_backup", Fault::Kind::kBusyBackup},
      {"slow_flash", Fault::Kind::kSlowFlash},
      {"flash_log_fail", Fault::Kind::kFlashLogFail},
      {"reenumerate", Fault::Kind::kReenumerate},
      {"refuse_nv_write", Fault::Kind::kRefuseNvWrite},
      {"no_return_after_flash", Fault::Kind::kNoReturnAfterFlash}};
  // Checks that the fault is an object with a kind before anything else; a missing kind never
  // reaches the lookup below.
  if (!f.is_object() || !f.contains("kind")) throw Problem{"a fault needs a kind"};
  Fault out;
  bool known = false;
  for (const auto& [name, kind] : kinds) {
    // A kind that is not a string never equals a name, so it falls through to the unknown-kind
    // error. The names are distinct, so at most one entry matches.
    if (f["kind"] == name) {
      out.kind = kind;
      known = true;
    }
  }
  if (!known) throw Problem{"unknown fault kind " + f["kind"].dump()};
  // Every other key is optional, and an unrecognised one is an error, so a misspelt key fails the
  // scenario instead of being ignored.
  for (const auto& [key, v] : f.items()) {
    if (key == "kind") continue;
    // "code" and "polls" both fill `code`. Because nlohmann::json keeps object keys sorted, when
    // both are given "polls" is applied last and wins.
    if (key == "match")
      out.match = HexField(v, key);
    else if (key == "times")
      out.times = v.get<int>();
    else if (key == "trickle_ms")
      out.trickle_ms = static_cast<int>(Number(v, key));
    else if (key == "code" || key == "polls")
      out.code = Number(v, key);
    else if (key == "after_bytes")
      out.after_bytes = Number(v, key);
    else if (key == "delay_ms")
      out.delay_ms = Number(v, key);
    else if (key == "gap_ms")
      out.gap_ms = Number(v, key);
    else if (key == "split_at")
      out.split_at = Number(v, key);
    else
      throw Problem{"unknown fault key " + key};
  }
  return out;
}

// A location names a place in the device directory's locations/ file: one short printable word.
std::string Location(const json& v) {
  if (!v.is_string()) throw Problem{"location: a text"};
  const std::string text = v.get<std::string>();
  // Only characters 0x21 to 0x7E are accepted, which excludes spaces and control bytes. The length
  // must be 1 to 32.
  if (text.empty() || text.size() > 32 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
    throw Problem{"location: 1 to 32 printable characters without spaces"};
  }
  return text;
}

// Overlays the scenario's keys onto `cfg`, so any setting the file leaves out keeps the value
// `cfg` already had. Checks that involve two keys wait until after the loop, since the keys arrive
// in sorted order, not file order.
void ParseRouter(const json& r, SimConfig& cfg) {
  for (const auto& [key, v] : r.items()) {
    if (key == "start_mode") {
      const auto m = v.get<std::string>();
      if (m == "storage")
        cfg.start_mode = Mode::kStorage;
      else if (m == "normal")
        cfg.start_mode = Mode::kNormal;
      else if (m == "boot_loader")
        cfg.start_mode = Mode::kBootLoader;
      else if (m == "programmer")
        cfg.start_mode = Mode::kProgrammer;
      else
        throw Problem{"start_mode: storage, normal, boot_loader or programmer"};
    } else if (key == "boot_loader") {
      const auto b = v.get<std::string>();
      if (b == "dmss")
        cfg.boot_loader = BootLoader::kDmss;
      else if (b == "sahara")
        cfg.boot_loader = BootLoader::kSahara;
      else
        throw Problem{"boot_loader: dmss or sahara"};
    } else if (key == "sahara_mode") {
      cfg.sahara_mode = Number(v, key);
      // Only modes 0 and 2 are accepted; any other number passes Number and is rejected here.
      if (cfg.sahara_mode != 0 && cfg.sahara_mode != 2) throw Problem{"sahara_mode: 0 or 2"};
    } else if (key == "sahara_image_id") {
      cfg.sahara_image_id = Number(v, key);
    } else if (key == "version_layout") {
      const auto l = v.get<std::string>();
      if (l == "short4")
        cfg.version_layout = VersionLayout::kShortFour;
      else if (l == "four")
        cfg.version_layout = VersionLayout::kFour;
      else if (l == "eight")
        cfg.version_layout = VersionLayout::kEight;
      else if (l == "nine")
        cfg.version_layout = VersionLayout::kNine;
      else
        throw Problem{"version_layout: short4, four, eight or nine"};
    } else if (key == "versions_packed")
      cfg.versions_packed = v.get<bool>();
    else if (key == "drivers_installed")
      cfg.drivers_installed = v.get<bool>();
    else if (key == "esn")
      cfg.esn = Number(v, key);
    else if (key == "imei") {
      cfg.imei = v.get<std::string>();
      // Exactly fifteen ASCII digits. An IMEI of another length or with a non-digit character is
      // refused.
      if (cfg.imei.size() != 15 || cfg.imei.find_first_not_of("0123456789") != std::string::npos)
        throw Problem{"imei: fifteen digits"};
    } else if (key == "barcode")
      cfg.barcode = v.get<std::string>();
    else if (key == "versions") {
      // Slots past the array's length keep their earlier values; a JSON array of three texts
      // replaces only versions[0] to versions[2].
      if (!v.is_array() || v.size() > 9) throw Problem{"versions: up to nine texts"};
      for (std::size_t i = 0; i < v.size(); ++i) cfg.versions[i] = v[i].get<std::string>();
    } else if (key == "version_key")
      cfg.version_key = v.get<std::string>();
    else if (key == "web_body")
      cfg.web_body = v.get<std::string>();
    else if (key == "spc")
      cfg.spc = v.get<std::string>();
    else if (key == "a5_state")
      cfg.a5_state = Number(v, key);
    else if (key == "wifi_mac") {
      const Bytes mac = HexField(v, key);
      // The MAC must decode to exactly six bytes before it is copied over all of `wifi_mac`.
      if (mac.size() != 6) throw Problem{"wifi_mac: six bytes"};
      std::copy(mac.begin(), mac.end(), cfg.wifi_mac.begin());
    } else if (key == "nv") {
      // Keys of the "nv" object are item numbers written as text. Wrapping each key in json() lets
      // Item parse it through the string branch of Number, so "0x1F" names item 31.
      for (const auto& [item, data] : v.items()) {
        const Bytes b = HexField(data, "nv " + item);
        if (b.size() > 128) throw Problem{"nv " + item + ": more than 128 bytes"};
        // Assigning replaces any earlier data for that item; items the scenario does not name keep
        // their data.
        cfg.nv[Item(json(item), "nv item")] = b;
      }
    } else if (key == "inactive_nv" || key == "readonly_nv" || key == "persistent_nv") {
      auto& set = key == "inactive_nv"   ? cfg.inactive_nv
                  : key == "readonly_nv" ? cfg.readonly_nv
                                         : cfg.persistent_nv;
      // Clearing first makes the listed items replace the set instead of being added to it.
      set.clear();
      for (const auto& item : v) set.insert(Item(item, key));
    } else if (key == "efs") {
      for (const auto& [path, file] : v.items()) {
        EfsFile f;
        // The type defaults to "file"; only the exact text "item" sets the flag.
        f.item = file.value("type", "file") == "item";
        if (file.contains("hex")) f.data = HexField(file["hex"], "efs " + path);
        // When a file gives both "hex" and "text", the text is applied last and replaces the hex
        // bytes.
        if (file.contains("text")) {
          const auto t = file["text"].get<std::string>();
          f.data.assign(t.begin(), t.end());
        }
        // The whole entry for `path` is replaced, including its item flag.
        cfg.efs[path] = f;
      }
    } else if (key == "partition_table")
      cfg.partition_table = HexField(v, key);
    else if (key == "diag_port")
      cfg.diag_port = static_cast<int>(Number(v, key));
    else if (key == "ui_port")
      cfg.ui_port = static_cast<int>(Number(v, key));
    else if (key == "download_port")
      cfg.download_port = static_cast<int>(Number(v, key));
    else if (key == "port_step")
      cfg.port_step = static_cast<int>(Number(v, key));
    else if (key == "location")
      cfg.location = Location(v);
    else if (key == "unplaced") {
      if (!v.is_boolean()) throw Problem{"unplaced: true or false"};
      // A non-boolean value is rejected above, so `unplaced` is only ever set from a real true or
      // false.
      cfg.unplaced = v.get<bool>();
    } else if (key == "programmer_port_name")
      cfg.programmer_port_name = v.get<std::string>();
    else if (key == "diag_service")
      cfg.diag_service = v.get<std::string>();
    else if (key == "download_service")
      cfg.download_service = v.get<std::string>();
    else if (key == "reenumerate_ms")
      cfg.reenumerate_ms = Number(v, key);
    else if (key == "reset_return_ms")
      cfg.reset_return_ms = Number(v, key);
    else if (key == "boot_ms")
      cfg.boot_ms = Number(v, key);
    else if (key == "programmer_start_ms")
      cfg.programmer_start_ms = Number(v, key);
    else if (key == "slowness")
      cfg.slowness = std::max<std::uint32_t>(1, Number(v, key));
    else if (key == "pacing")
      cfg.pacing = v.get<bool>();
    else
      throw Problem{"unknown router key " + key};
  }
  // Checked only after the loop, because "location" and "unplaced" can be read in either order.
  if (cfg.unplaced && !cfg.location.empty()) {
    throw Problem{"location and unplaced: a router is placed or not"};
  }
}

}  // namespace

// Fills `cfg` in place on top of what the caller passed in. On failure it returns false with
// `error` set, and `cfg` may keep the changes made before the failing key.
bool ParseScenario(const std::string& text, SimConfig& cfg, std::string& error) {
  try {
    // Malformed JSON makes parse throw a json::exception, which is caught below in the same way as
    // a wrong value type.
    const json doc = json::parse(text);
    if (!doc.is_object()) throw Problem{"the scenario is a JSON object"};
    for (const auto& [key, v] : doc.items()) {
      if (key == "router")
        ParseRouter(v, cfg);
      else if (key == "faults") {
        // Faults are appended, so any already in `cfg.faults` stay in front of the scenario's.
        for (const auto& f : v) cfg.faults.push_back(ParseFault(f));
      } else if (key == "faults_on") {
        // A non-integer becomes -1, so it fails the range check. 0 keeps the faults on every
        // router. With n = 2, NthRouter clears the faults on every router except index 1.
        const auto n = v.is_number_integer() ? v.get<std::int64_t>() : -1;
        if (n < 0 || n > 8) throw Problem{"faults_on: a router's number, 1 to 8 (0: each)"};
        cfg.faults_on = static_cast<int>(n);
      } else if (key == "comment")
        continue;
      else
        throw Problem{"unknown key " + key};
    }
    return true;
  } catch (const Problem& p) {
    error = p.text;
  } catch (const json::exception& e) {
    error = e.what();
  }
  // Reached only after a caught exception; a successful parse returns true inside the try block.
  return false;
}

}  // namespace velto::sim
