#include "sim/router_set.h"

#include <filesystem>

namespace velto::sim {

std::string BumpTrailingNumber(const std::string& text, int by) {
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == text.size()) return text + std::to_string(by);
  // Digit by digit from the end, so that a number of any length wraps within its width.
  std::string out = text;
  int carry = by;
  for (std::size_t k = out.size(); k > start && carry > 0; --k) {
    const int sum = (out[k - 1] - '0') + carry;
    out[k - 1] = static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  return out;
}

std::string NthPath(const std::string& path, int index) {
  if (index == 0 || path.empty()) return path;
  const std::filesystem::path p(path);
  const std::string name =
      p.stem().string() + "-" + std::to_string(index + 1) + p.extension().string();
  return (p.parent_path() / name).string();
}

SimConfig NthRouter(const SimConfig& first, int index) {
  SimConfig cfg = first;
  if (cfg.faults_on != 0 && cfg.faults_on != index + 1) cfg.faults.clear();
  if (index == 0) return cfg;
  const auto step = static_cast<std::uint8_t>(index);
  cfg.imei = BumpTrailingNumber(first.imei, index);
  cfg.barcode = BumpTrailingNumber(first.barcode, index);
  cfg.esn = first.esn + static_cast<std::uint32_t>(index);
  cfg.wifi_mac[5] = static_cast<std::uint8_t>(first.wifi_mac[5] + step);
  // Every calibration byte differs from the first router's, and from every other router's.
  const auto own = [step](Bytes& data) {
    for (auto& b : data) b = static_cast<std::uint8_t>(b ^ (step * 0x25));
  };
  for (auto& [item, data] : cfg.nv) own(data);
  for (auto& [path, file] : cfg.efs) own(file.data);
  const int shift = index * kPortSpacing;
  cfg.diag_port = first.diag_port + shift;
  cfg.ui_port = first.ui_port + shift;
  cfg.download_port = first.download_port + shift;
  // An unset place follows the diagnostic port number, which differs already; a set one gets a
  // port of a hub behind it.
  if (!first.location.empty()) cfg.location = first.location + "." + std::to_string(index + 1);
  return cfg;
}

}  // namespace velto::sim
