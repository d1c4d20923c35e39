// Building the element index from the document text. The parser keeps its open elements on an
// explicit stack, so nesting depth costs memory in proportion to the text, never call depth.
#include <string>
#include <unordered_map>
#include <vector>

#include "config/xml_document.h"
#include "config/xml_encoding.h"
#include "config/xml_scan.h"

namespace velto::config {
namespace {

std::string Offset(std::size_t value) {
  return std::to_string(value);
}

}  // namespace

std::u16string_view CXmlDocument::ElementName(std::uint32_t element) const {
  return NameAt(text_, index_[element].start + 1);
}

void CXmlDocument::Parse() {
  const std::size_t n = text_.size();
  index_.Reset(n / 64 + 8);
  index_[0].length = static_cast<std::uint32_t>(n);
  parent_ = current_ = child_ = 0;

  std::vector<std::uint32_t> open;
  // How many open elements carry each name: an end tag that matches none is found without walking
  // the whole stack, so hostile input cannot make the parse quadratic.
  std::unordered_map<std::u16string_view, std::uint32_t> open_names;
  bool moved = false;
  auto mark_error = [&] {
    index_[0].flags |= kIllFormed;
    if (!open.empty()) index_[open.back()].flags |= kIllData;
  };
  auto name_text = [&](std::uint32_t element) { return Utf16ToUtf8(ElementName(element)); };
  // An element left open inside a closed one: it keeps only its start tag and its children move
  // up to follow it. It is always the last child of its parent while open.
  auto unend = [&](std::uint32_t element, std::size_t end_offset) {
    ElementRecord& e = index_[element];
    report_.Add("unended_start_tag", {{"tagname", name_text(element)},
                                      {"offset", Offset(e.start)},
                                      {"offset2", Offset(end_offset)}});
    index_[0].flags |= kIllFormed;
    e.flags |= kNotEnded;
    e.length = e.start_tag_length;
  };
  auto lift_children = [&](std::uint32_t element) {
    ElementRecord& e = index_[element];
    const std::uint32_t first = e.first_child;
    if (first == 0) return;
    const std::uint32_t parent = e.parent;
    const std::uint32_t last = index_[first].previous_sibling;
    for (std::uint32_t x = first; x != 0; x = index_[x].next_sibling) index_[x].parent = parent;
    index_[first].flags &= ~kFirstChild;
    index_[first].previous_sibling = element;
    e.next_sibling = first;
    e.first_child = 0;
    index_[index_[parent].first_child].previous_sibling = last;
    moved = true;
  };

  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t lt = text_.find(u'<', pos);
    if (lt == std::u16string::npos) break;
    const MarkupNode node = ScanMarkup(text_, lt);
    switch (node.kind) {
      case NodeKind::kSyntaxError:
        report_.Add(node.error, {{"offset", Offset(lt)}});
        mark_error();
        break;
      case NodeKind::kUnterminated:
        report_.Add("unterminated_tag_syntax",
                    {{"type", node.unterminated_type}, {"offset", Offset(lt)}});
        mark_error();
        break;
      case NodeKind::kStartTag:
      case NodeKind::kEmptyTag: {
        ElementRecord record;
        record.start = static_cast<std::uint32_t>(lt);
        record.length = record.start_tag_length = static_cast<std::uint32_t>(node.end - lt);
        record.level = static_cast<std::uint32_t>(open.size() + 1);
        const std::uint32_t element = index_.Append(record);
        index_.AppendChild(open.empty() ? 0 : open.back(), element);
        if (node.kind == NodeKind::kStartTag) {
          open.push_back(element);
          ++open_names[ElementName(element)];
        }
        break;
      }
      case NodeKind::kEndTag: {
        const std::u16string_view name = NameAt(text_, lt + 2);
        const auto named = open_names.find(name);
        if (named == open_names.end() || named->second == 0) {
          report_.Add("lone_end_tag", {{"tagname", Utf16ToUtf8(name)}, {"offset", Offset(lt)}});
          mark_error();
          break;
        }
        std::size_t match = open.size();
        while (ElementName(open[match - 1]) != name) --match;
        for (std::size_t i = match - 1; i < open.size(); ++i) --open_names[ElementName(open[i])];
        // Outermost first, so every lifted child lands in the matched element once.
        for (std::size_t i = match; i < open.size(); ++i) {
          unend(open[i], lt);
          lift_children(open[i]);
        }
        open.resize(match);
        ElementRecord& closed = index_[open.back()];
        closed.length = static_cast<std::uint32_t>(node.end - closed.start);
        closed.end_tag_length = static_cast<std::uint32_t>(node.end - lt);
        open.pop_back();
        break;
      }
      case NodeKind::kDocumentType:
        if (node.doctype_error) {
          report_.Add("doctype_tag_syntax", {{"offset", Offset(*node.doctype_error)}});
          mark_error();
        }
        break;
      default:
        break;
    }
    if (node.kind == NodeKind::kUnterminated) break;
    pos = node.end;
  }
  for (const std::uint32_t element : open) unend(element, n);

  if (moved) {
    // Parents always precede their children in the index.
    for (std::uint32_t i = 1; i < index_.size(); ++i) {
      const std::uint32_t parent = index_[i].parent;
      index_[i].level = parent == 0 ? 1 : index_[parent].level + 1;
    }
  }
  if (n > 0) {
    const std::uint32_t root = index_[0].first_child;
    if (root == 0) {
      report_.Add("no_root_element");
    } else if (index_[root].next_sibling != 0) {
      report_.Add("root_has_sibling");
    }
  }
}

bool CXmlDocument::WellFormed() const {
  const std::uint32_t root = index_[0].first_child;
  return !ill_formed() && root != 0 && index_[root].next_sibling == 0;
}

}  // namespace velto::config
