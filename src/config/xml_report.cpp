/*
 * Appends events to a single string as self-closing elements, escaping the double quote, '&' and
 * '<' in attribute values.
 */
#include "config/xml_report.h"

namespace velto::config {

void XmlReport::Add(std::string_view name,
                    std::initializer_list<std::pair<std::string_view, std::string>> attributes) {
  // The cap is checked before each entry, so the last entry kept may carry the text past kCap.
  if (text_.size() >= kCap) return;
  text_ += '<';
  text_ += name;
  for (const auto& [key, value] : attributes) {
    text_ += ' ';
    text_ += key;
    text_ += "=\"";
    for (char c : value) {
      switch (c) {
        case '"':
          text_ += "&quot;";
          break;
        case '&':
          text_ += "&amp;";
          break;
        case '<':
          text_ += "&lt;";
          break;
        default:
          text_ += c;
      }
    }
    text_ += '"';
  }
  text_ += "/>";
}

}  // namespace velto::config
