// Walking the element index and reading element text.
#include "config/xml_document.h"
#include "config/xml_encoding.h"
#include "config/xml_entities.h"
#include "config/xml_scan.h"

namespace velto::config {

// With no current element, the search starts at the root, the first child of record 0. With child_
// set, it resumes after child_, so repeated calls step through same-named siblings. When nothing
// matches, child_ is left as it was.
bool CXmlDocument::FindChild(std::string_view name) {
  if (current_ == 0) {
    current_ = index_[0].first_child;
    parent_ = 0;
    if (current_ == 0) return false;
  }
  const std::u16string wanted = Utf8ToUtf16(name);
  std::uint32_t candidate =
      child_ == 0 ? index_[current_].first_child : index_[child_].next_sibling;
  for (; candidate != 0; candidate = index_[candidate].next_sibling) {
    if (ElementName(candidate) == wanted) {
      child_ = candidate;
      return true;
    }
  }
  return false;
}

// The child found last becomes current, and the search inside it starts again from its first
// child.
bool CXmlDocument::EnterChild() {
  if (current_ == 0) return false;
  parent_ = current_;
  current_ = child_;
  child_ = 0;
  return true;
}

bool CXmlDocument::LeaveElement() {
  if (parent_ == 0) return false;
  // The element just left becomes child_, so a following FindChild continues among its later
  // siblings.
  child_ = current_;
  current_ = parent_;
  parent_ = index_[current_].parent;
  return true;
}

std::string CXmlDocument::GetChildText() const {
  if (child_ == 0) return {};
  const ElementRecord& e = index_[child_];
  if (e.first_child != 0) return {};
  const std::uint32_t content_start = e.start + e.start_tag_length;
  const std::uint32_t content_end = e.start + e.length - e.end_tag_length;
  // An unended element has a length equal to its start tag, so its content range is empty and it
  // gives no text.
  if (content_end <= content_start) return {};
  const std::u16string_view content =
      std::u16string_view(text_).substr(content_start, content_end - content_start);
  if (content.find(u'<') == std::u16string_view::npos) {
    return Utf16ToUtf8(DecodeEntities(content));
  }
  std::u16string out;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t lt = content.find(u'<', pos);
    if (lt == std::u16string_view::npos) lt = content.size();
    out += DecodeEntities(content.substr(pos, lt - pos));
    if (lt == content.size()) break;
    const MarkupNode node = ScanMarkup(content, lt);
    switch (node.kind) {
      case NodeKind::kCData: {
        // Skips '<![CDATA[' and drops ']]>', leaving CDATA text undecoded: '<![CDATA[a<b]]>' at 0
        // ends at 15 and yields 'a<b'.
        const std::size_t inner = std::min(lt + 9, node.end - 3);
        out += content.substr(inner, node.end - 3 - inner);
        pos = node.end;
        break;
      }
      case NodeKind::kComment:
      case NodeKind::kProcessingInstruction:
      case NodeKind::kDocumentType:
        pos = node.end;
        break;
      // Unterminated markup ends the text at that point.
      case NodeKind::kUnterminated:
        pos = content.size();
        break;
      default:
        // A stray '<' that begins no node is text.
        out.push_back(u'<');
        pos = lt + 1;
        break;
    }
  }
  return Utf16ToUtf8(out);
}

}  // namespace velto::config
