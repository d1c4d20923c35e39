#pragma once

// The report of a markup document: one small self-closing element per event, capped in length.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velto::config {

class XmlReport {
 public:
  static constexpr std::size_t kCap = 1000;

  void Clear() { text_.clear(); }
  // Adds <name a="v" .../> while the report is shorter than the cap; later entries are dropped.
  void Add(std::string_view name,
           std::initializer_list<std::pair<std::string_view, std::string>> attributes = {});
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace velto::config
