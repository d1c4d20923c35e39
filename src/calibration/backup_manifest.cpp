/*
 * Writes a BackupManifest as ordered JSON with two-space indentation and a trailing newline, and
 * reads it back. Reading is strict about the required fields and the format number but ignores
 * malformed optional lists. Parsing never throws: bad text, a wrong type or a missing field
 * becomes an empty result plus a message in `error`. The file also phrases the unread-calibration
 * list and formats the current UTC time.
 */
#include "calibration/backup_manifest.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace velto::calibration {
namespace {

using Json = nlohmann::ordered_json;

// Only lower-case digits are accepted, matching what is written, so an upper-case digest is
// rejected.
bool IsHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A missing key and a non-string value both give nothing; callers cannot tell the two apart.
std::optional<std::string> StringField(const Json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

}  // namespace

// `files` is a std::map, so entries come out sorted by name. flash_started is written only when
// set, so an unset value reads back as nothing.
std::string ManifestToJson(const BackupManifest& m) {
  Json j;
  j["format"] = BackupManifest::kFormat;
  j["created"] = m.created;
  j["router"] = {{"imei", m.imei}, {"esn", m.esn}, {"versions", m.versions}};
  j["package_version_key"] = m.package_version_key;
  j["nv_option"] = m.nv_option;
  Json files = Json::object();
  for (const auto& [name, hash] : m.files) {
    files[name] = {{"size", hash.size}, {"sha256", hash.sha256}};
  }
  j["files"] = files;
  j["unread_items"] = m.unread_items;
  j["unread_nv_items"] = m.unread_nv_items;
  if (m.flash_started) j["flash_started"] = *m.flash_started;
  return j.dump(2) + "\n";
}

std::optional<BackupManifest> ParseManifest(const std::string& text, std::string& error) {
  // With exceptions off, unparseable text yields a discarded value instead of throwing.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "the manifest is not a JSON object";
    return std::nullopt;
  }
  if (!j.contains("format") || !j["format"].is_number_integer() ||
      j["format"].get<int>() != BackupManifest::kFormat) {
    error = "the manifest has an unknown format";
    return std::nullopt;
  }
  BackupManifest m;
  const auto created = StringField(j, "created");
  const auto key = StringField(j, "package_version_key");
  if (!created || !key || !j.contains("router") || !j["router"].is_object() ||
      !j.contains("files") || !j["files"].is_object() || !j.contains("nv_option") ||
      !j["nv_option"].is_number_integer()) {
    error = "the manifest lacks fields it must have";
    return std::nullopt;
  }
  m.created = *created;
  m.package_version_key = *key;
  m.nv_option = j["nv_option"].get<std::int32_t>();
  const Json& router = j["router"];
  const auto imei = StringField(router, "imei");
  // The versions array must have exactly as many entries as the fixed array, and the esn must be a
  // non-negative integer.
  if (!imei || !router.contains("esn") || !router["esn"].is_number_unsigned() ||
      !router.contains("versions") || !router["versions"].is_array() ||
      router["versions"].size() != m.versions.size()) {
    error = "the manifest's router record is incomplete";
    return std::nullopt;
  }
  m.imei = *imei;
  m.esn = router["esn"].get<std::uint32_t>();
  for (std::size_t i = 0; i < m.versions.size(); ++i) {
    if (!router["versions"][i].is_string()) {
      error = "the manifest's router record is incomplete";
      return std::nullopt;
    }
    m.versions[i] = router["versions"][i].get<std::string>();
  }
  // The first bad file entry aborts the whole parse, so a manifest is never returned with a file
  // left unchecked.
  for (const auto& [name, entry] : j["files"].items()) {
    if (!entry.is_object() || !entry.contains("size") || !entry["size"].is_number_unsigned()) {
      error = "the manifest's entry for " + name + " has no size";
      return std::nullopt;
    }
    const auto hash = StringField(entry, "sha256");
    if (!hash || !IsHexDigest(*hash)) {
      error = "the manifest's entry for " + name + " has no SHA-256";
      return std::nullopt;
    }
    m.files[name] = FileHash{entry["size"].get<std::uint64_t>(), *hash};
  }
  // The optional lists are lenient: a missing or wrongly typed list stays empty, and wrongly typed
  // elements are dropped silently.
  if (j.contains("unread_items") && j["unread_items"].is_array()) {
    for (const auto& item : j["unread_items"]) {
      if (item.is_string()) m.unread_items.push_back(item.get<std::string>());
    }
  }
  if (j.contains("unread_nv_items") && j["unread_nv_items"].is_array()) {
    for (const auto& item : j["unread_nv_items"]) {
      if (item.is_number_integer()) m.unread_nv_items.push_back(item.get<std::int32_t>());
    }
  }
  if (j.contains("flash_started") && j["flash_started"].is_boolean()) {
    m.flash_started = j["flash_started"].get<bool>();
  }
  return m;
}

std::vector<std::string> UnreadCalibration(const BackupManifest& manifest) {
  std::vector<std::string> out;
  // NV items come first, then file paths, so {8000} and {"a"} give "NV item 8000", "a".
  for (auto item : manifest.unread_nv_items) out.push_back("NV item " + std::to_string(item));
  out.insert(out.end(), manifest.unread_items.begin(), manifest.unread_items.end());
  return out;
}

std::string JoinUnread(const std::vector<std::string>& unread) {
  std::string out;
  // The separator goes before every item but the first, and an empty list gives an empty string.
  for (const auto& item : unread) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::string UtcTimeText(const char* format) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  // Thread-safe variants that fill the local `utc` rather than a shared static.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  // strftime returns 0 when the result plus its NUL exceeds 32 bytes, and that case gives an empty
  // string.
  if (std::strftime(text, sizeof text, format, &utc) == 0) return {};
  return text;
}

std::string UtcTimestamp() {
  // This format always yields 20 characters, well within the buffer.
  return UtcTimeText("%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace velto::calibration
