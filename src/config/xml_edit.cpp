// Replacing the text of an element and moving every offset after it.
#include <limits>

#include "config/xml_document.h"
#include "config/xml_encoding.h"
#include "config/xml_entities.h"

namespace velto::config {

// Works only on the current element and only when it has no child elements. The escaped text
// replaces what lies between its tags, and then every stored offset behind the edit is moved by
// the change in length.
bool CXmlDocument::SetText(std::string_view text) {
  if (current_ == 0) return false;
  ElementRecord& e = index_[current_];
  if (e.first_child != 0) return false;

  const std::u16string escaped = EscapeText(Utf8ToUtf16(text));
  std::u16string replacement = escaped;
  std::uint32_t replace_start = e.start + e.start_tag_length;
  std::uint32_t replace_end = e.start + e.length - e.end_tag_length;
  std::uint32_t start_tag_length = e.start_tag_length;
  std::uint32_t end_tag_length = e.end_tag_length;
  if (end_tag_length == 0) {
    // <a/> (or a start tag never ended) becomes <a>text</a>.
    const std::u16string name(ElementName(current_));
    const std::uint32_t tag_end = e.start + e.start_tag_length;
    // For "<a/>", the '/' sits two units before the end of the tag.
    const bool self_closing = text_[tag_end - 2] == u'/';
    replace_start = self_closing ? tag_end - 2 : tag_end;
    replace_end = tag_end;
    const std::u16string end_tag = u"</" + name + u">";
    replacement = (self_closing ? u">" : u"") + escaped + end_tag;
    // Worked example: setting "hi" on "<a/>" replaces "/>" with ">hi</a>", so old_length is 2,
    // diff is 5, the start tag becomes "<a>" (3 units) and the element length is 3 + 2 + 4 = 9.
    start_tag_length = self_closing ? e.start_tag_length - 1 : e.start_tag_length;
    end_tag_length = static_cast<std::uint32_t>(end_tag.size());
  }
  const std::size_t old_length = replace_end - replace_start;
  // The limit is compared with the text size in UTF-16 units.
  if (text_.size() - old_length + replacement.size() > kMaxFileBytes) return false;
  const auto diff =
      static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(old_length);
  text_.replace(replace_start, old_length, replacement);

  const std::uint32_t moved_from = e.start;
  const auto shift = [diff](std::uint32_t& value) {
    value = static_cast<std::uint32_t>(static_cast<std::int64_t>(value) + diff);
  };
  e.start_tag_length = start_tag_length;
  e.end_tag_length = end_tag_length;
  e.length = e.start_tag_length + static_cast<std::uint32_t>(escaped.size()) + end_tag_length;
  e.flags &= ~(kIllData | kNotEnded);
  // The edit lies inside every ancestor, so each ended ancestor grows by diff, and record 0 always
  // does.
  for (std::uint32_t a = e.parent; a != 0; a = index_[a].parent) {
    if ((index_[a].flags & kNotEnded) == 0) shift(index_[a].length);
  }
  shift(index_[0].length);
  // Only elements starting after the edited one move; the edited element and its ancestors start
  // before the edit and keep their start.
  for (std::uint32_t i = 1; i < index_.size(); ++i) {
    if (index_[i].start > moved_from) shift(index_[i].start);
  }
  return true;
}

}  // namespace velto::config
