// The state dump: what the router holds now, so tests compare it with the package and the
// backup. Large contents are summarised (size and hash); partition files carry the bytes.
#include <filesystem>
#include <fstream>

#include "sim/router.h"

namespace velto::sim {
namespace {

// Contents up to this size are also written out as hex; a 300-byte partition gets only its size
// and hash.
constexpr std::size_t kInlineBytes = 256;

// 64-bit FNV-1a: each byte is XORed into the hash before the multiply, and the result is printed
// as 16 lower-case hex digits.
std::string Fnv64(const Bytes& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

nlohmann::ordered_json Contents(const Bytes& b) {
  nlohmann::ordered_json j;
  j["size"] = b.size();
  j["fnv64"] = Fnv64(b);
  if (b.size() <= kInlineBytes) j["hex"] = ToHex(b);
  return j;
}

// Turns a partition name into a file name by replacing every character other than letters, digits,
// '.', '-' and '_' with '_', so "a/b c" becomes "a_b_c".
std::string SafeName(std::string name) {
  for (auto& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  }
  return name;
}

}  // namespace

// Built under the router's lock, so every field is read in one critical section.
nlohmann::ordered_json Router::Dump() const {
  std::lock_guard lock(mu_);
  nlohmann::ordered_json j;
  j["mode"] = ModeName(mode_);
  // An empty port means no port is open.
  j["port"] = port_ ? port_name_ : "";
  j["esn"] = state_.esn;
  j["imei"] = state_.Imei();
  j["versions"] = state_.versions;
  j["version_key"] = state_.version_key;
  j["flags"] = {{"special_download_mode", state_.special_dl},
                {"autorun", state_.autorun},
                {"offline", state_.offline},
                {"ftm", state_.ftm},
                {"cal_mode", state_.cal_mode},
                {"a5_state", state_.a5_state}};
  j["wifi_mac"] = ToHex(state_.wifi_mac);
  j["partition_table"] = ToHex(state_.partition_table);
  auto& flash = j["flash"] = nlohmann::ordered_json::object();
  // flash_order sets the order of the partitions in the JSON; at() requires each listed name to
  // exist in flash.
  for (const auto& name : state_.flash_order) flash[name] = Contents(state_.flash.at(name));
  auto& nv = j["nv"] = nlohmann::ordered_json::object();
  for (const auto& [item, data] : state_.nv) nv[std::to_string(item)] = ToHex(data);
  auto& efs = j["efs"] = nlohmann::ordered_json::object();
  for (const auto& [path, file] : state_.efs) {
    auto c = Contents(file.data);
    c["type"] = file.item ? "item" : "file";
    efs[path] = c;
  }
  j["board_backup"] = {{"valid", state_.board_backup_valid},
                       {"nv_items", state_.board_backup_nv.size()},
                       {"efs_items", state_.board_backup_efs.size()}};
  j["history"] = history_;
  j["violations"] = violations_;
  j["frames_logged"] = log_.size();
  j["frames_not_logged"] = log_dropped_;
  return j;
}

bool Router::WriteDump(const std::string& path, const std::string& flash_dir,
                       std::string& error) const {
  // The JSON goes to path.tmp and is renamed over path, so a reader sees either the old dump or
  // the whole new one.
  const auto dump = Dump();
  {
    const std::string tmp = path + ".tmp";
    std::ofstream out(tmp);
    out << dump.dump(2) << '\n';
    if (!out) {
      error = "cannot write " + tmp;
      return false;
    }
    out.close();
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
      error = "cannot write " + path + ": " + ec.message();
      return false;
    }
  }
  // Partition images are written only when a folder is given, one .bin file per partition named
  // through SafeName, under the lock taken again here.
  if (flash_dir.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(flash_dir, ec);
  std::lock_guard lock(mu_);
  for (const auto& [name, bytes] : state_.flash) {
    std::ofstream out(flash_dir + "/" + SafeName(name) + ".bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = "cannot write the image of " + name;
      return false;
    }
  }
  return true;
}

}  // namespace velto::sim
