/*
 * Scans UTF-16 markup without building anything. ScanMarkup classifies the node at a '<' and
 * returns the offset where scanning resumes, the step that the parser, GetChildText and
 * DeclaredEncoding all take. NameAt and AttributeValue read names and attribute values out of a
 * tag. DeclaredEncoding looks for an encoding named by an XML declaration or an HTML meta tag. A
 * quoted attribute value is skipped whole when finding a tag's end, so a '>' inside quotes does
 * not close the tag.
 */
#include "config/xml_scan.h"

#include "config/xml_encoding.h"

namespace velto::config {
namespace {

bool IsAsciiLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// pos must not exceed text.size(), or the unsigned subtraction wraps.
bool StartsWith(std::u16string_view text, std::size_t pos, std::u16string_view prefix) {
  return text.size() - pos >= prefix.size() && text.substr(pos, prefix.size()) == prefix;
}

MarkupNode Unterminated(std::size_t end, const char* type) {
  MarkupNode node;
  node.kind = NodeKind::kUnterminated;
  node.end = end;
  node.unterminated_type = type;
  return node;
}

// Every caller passes pos + 1 as resume, so scanning goes on just past the '<' and what follows is
// read as text.
MarkupNode SyntaxError(std::size_t resume, const char* error) {
  MarkupNode node;
  node.kind = NodeKind::kSyntaxError;
  node.end = resume;
  node.error = error;
  return node;
}

MarkupNode Ended(NodeKind kind, std::size_t end) {
  MarkupNode node;
  node.kind = kind;
  node.end = end;
  return node;
}

// Finds the '>' closing a tag, skipping quoted attribute values.
std::size_t FindTagEnd(std::u16string_view text, std::size_t i) {
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'"' || c == u'\'') {
      const std::size_t close = text.find(c, i + 1);
      // An unclosed quote gives npos even if a '>' follows, so the tag runs unterminated to the
      // end of the text.
      if (close == std::u16string_view::npos) return close;
      i = close + 1;
    } else if (c == u'>') {
      return i;
    } else {
      ++i;
    }
  }
  return std::u16string_view::npos;
}

// Reads a DOCTYPE from just after '<!'. Inside a '[' ... ']' subset a '>' does not end it, and
// comments, '<?' instructions and declarations starting '<!E', '<!A' or '<!N' are skipped whole.
// The first other '<' there is kept as doctype_error, which does not stop the node from ending
// normally.
MarkupNode ScanDocumentType(std::u16string_view text, std::size_t pos) {
  std::optional<std::size_t> problem;
  bool in_subset = false;
  std::size_t i = pos + 2;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'"' || c == u'\'') {
      const std::size_t close = text.find(c, i + 1);
      if (close == std::u16string_view::npos) break;
      i = close + 1;
    } else if (!in_subset) {
      if (c == u'>') {
        MarkupNode node = Ended(NodeKind::kDocumentType, i + 1);
        node.doctype_error = problem;
        return node;
      }
      in_subset = c == u'[';
      ++i;
    } else if (c == u']') {
      in_subset = false;
      ++i;
    } else if (c == u'<') {
      if (StartsWith(text, i, u"<!--")) {
        const std::size_t close = text.find(u"-->", i + 4);
        if (close == std::u16string_view::npos) break;
        i = close + 3;
      } else if (StartsWith(text, i, u"<!E") || StartsWith(text, i, u"<!A") ||
                 StartsWith(text, i, u"<!N") || StartsWith(text, i, u"<?")) {
        const std::size_t close = FindTagEnd(text, i + 2);
        if (close == std::u16string_view::npos) break;
        i = close + 1;
      } else {
        if (!problem) problem = i;
        ++i;
      }
    } else {
      ++i;
    }
  }
  // An unclosed quote, comment or subset declaration, or a missing '>', makes the node
  // unterminated at the end of text, keeping any problem offset.
  MarkupNode node = Unterminated(text.size(), "document_type");
  node.doctype_error = problem;
  return node;
}

}  // namespace

bool IsMarkupSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Any character not listed, including all non-ASCII, continues a name: NameAt of 'a;b' at 0 gives
// 'a'.
bool EndsName(char16_t c) {
  if (IsMarkupSpace(c)) return true;
  switch (c) {
    case u'<':
    case u'>':
    case u'=':
    case u'\\':
    case u'/':
    case u'?':
    case u'!':
    case u'"':
    case u'\'':
    case u';':
      return true;
    default:
      return false;
  }
}

// The result is empty when pos is at a delimiter or at the end of text.
std::u16string_view NameAt(std::u16string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && !EndsName(text[end])) ++end;
  return text.substr(pos, end - pos);
}

MarkupNode ScanMarkup(std::u16string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  // A '<' as the last character cannot start any node.
  if (pos + 1 >= n) return Unterminated(n, "tag");
  const char16_t next = text[pos + 1];
  if (next == u'/') {
    const std::size_t close = text.find(u'>', pos + 2);
    if (close == std::u16string_view::npos) return Unterminated(n, "end_tag");
    return Ended(NodeKind::kEndTag, close + 1);
  }
  if (next == u'?') {
    const std::size_t close = text.find(u"?>", pos + 2);
    if (close == std::u16string_view::npos) return Unterminated(n, "processing_instruction");
    return Ended(NodeKind::kProcessingInstruction, close + 2);
  }
  if (next == u'!') {
    if (pos + 2 >= n) return Unterminated(n, "tag");
    const char16_t third = text[pos + 2];
    if (third == u'-') {
      if (pos + 3 >= n) return Unterminated(n, "tag");
      // '<!-' without a second '-' is an error that resumes just past the '<'.
      if (text[pos + 3] != u'-') return SyntaxError(pos + 1, "comment_tag_syntax");
      const std::size_t close = text.find(u"-->", pos + 4);
      if (close == std::u16string_view::npos) return Unterminated(n, "comment");
      return Ended(NodeKind::kComment, close + 3);
    }
    if (third == u'[') {
      if (pos + 3 >= n) return Unterminated(n, "tag");
      if (text[pos + 3] != u'C') return SyntaxError(pos + 1, "cdata_section_syntax");
      // The full '<![CDATA[' prefix is skipped before looking for ']]>'; a shorter form such as
      // '<![CD' searches from just after '<!['.
      const std::size_t from = StartsWith(text, pos, u"<![CDATA[") ? pos + 9 : pos + 3;
      const std::size_t close = text.find(u"]]>", from);
      if (close == std::u16string_view::npos) return Unterminated(n, "cdata_section");
      return Ended(NodeKind::kCData, close + 3);
    }
    if (third == u'D') return ScanDocumentType(text, pos);
    return SyntaxError(pos + 1, "exclamation_tag_syntax");
  }
  // Any code unit from 'a' upward, which takes in all non-ASCII, may begin a name; digits and most
  // punctuation below 'a' may not.
  if (IsAsciiLetter(next) || next == u'_' || next == u':' || next >= u'a') {
    const std::size_t close = FindTagEnd(text, pos + 1);
    if (close == std::u16string_view::npos) return Unterminated(n, "start_tag");
    // A '/' just before '>' marks an empty-element tag: '<br/>' gives kEmptyTag ending at 5.
    return Ended(text[close - 1] == u'/' ? NodeKind::kEmptyTag : NodeKind::kStartTag, close + 1);
  }
  return SyntaxError(pos + 1, "first_tag_syntax");
}

// Finds an attribute by name in one tag's text, which starts at its '<', ignoring ASCII case.
// Values may be double-quoted, single-quoted or bare. An attribute without '=' gives an empty
// value, the first match wins, and entities are left as they are.
std::optional<std::u16string> AttributeValue(std::u16string_view tag, std::u16string_view name) {
  // Skip '<', an optional '?', and the tag's own name.
  std::size_t i = 1;
  if (i < tag.size() && tag[i] == u'?') ++i;
  i += NameAt(tag, i).size();
  const std::u16string wanted = AsciiLower(name);
  while (i < tag.size()) {
    while (i < tag.size() && (IsMarkupSpace(tag[i]) || tag[i] == u'/' || tag[i] == u'?')) ++i;
    if (i >= tag.size() || tag[i] == u'>') break;
    const std::size_t name_start = i;
    while (i < tag.size() && !IsMarkupSpace(tag[i]) && tag[i] != u'=' && tag[i] != u'>' &&
           tag[i] != u'/') {
      ++i;
    }
    const std::u16string key = AsciiLower(tag.substr(name_start, i - name_start));
    while (i < tag.size() && IsMarkupSpace(tag[i])) ++i;
    std::u16string value;
    if (i < tag.size() && tag[i] == u'=') {
      ++i;
      while (i < tag.size() && IsMarkupSpace(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == u'"' || tag[i] == u'\'')) {
        const char16_t quote = tag[i];
        std::size_t close = tag.find(quote, i + 1);
        // An unclosed quote runs the value to the end of the tag text.
        if (close == std::u16string_view::npos) close = tag.size();
        value = tag.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const std::size_t start = i;
        while (i < tag.size() && !IsMarkupSpace(tag[i]) && tag[i] != u'>') ++i;
        value = tag.substr(start, i - start);
      }
    }
    if (key == wanted) return value;
    if (i == name_start) ++i;  // never stand still
  }
  return std::nullopt;
}

// Gives the encoding a document names for itself, or an empty string. An XML declaration counts
// only at offset 0. Otherwise the first start tag must be html, and inside it a meta with
// http-equiv Content-Type and a charset in content supplies the name, until </head> ends the
// search. A syntax error or unterminated node met before then also gives empty.
std::u16string DeclaredEncoding(std::u16string_view text) {
  bool html = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = text.find(u'<', pos);
    if (lt == std::u16string_view::npos) return {};
    const MarkupNode node = ScanMarkup(text, lt);
    if (node.kind == NodeKind::kSyntaxError || node.kind == NodeKind::kUnterminated) return {};
    const std::u16string_view whole = text.substr(lt, node.end - lt);
    switch (node.kind) {
      case NodeKind::kProcessingInstruction:
        if (lt == 0 && NameAt(text, 2) == u"xml") {
          return AttributeValue(whole, u"encoding").value_or(std::u16string());
        }
        break;
      case NodeKind::kStartTag:
      case NodeKind::kEmptyTag: {
        const std::u16string name = AsciiLower(NameAt(text, lt + 1));
        if (!html) {
          if (name != u"html") return {};
          html = true;
        } else if (name == u"meta") {
          const auto equiv = AttributeValue(whole, u"http-equiv");
          const auto content = AttributeValue(whole, u"content");
          if (equiv && content && AsciiLower(*equiv) == u"content-type") {
            const std::u16string lower = AsciiLower(*content);
            // The name keeps its own case and stops at ';', a space, tab, line end or quote:
            // 'text/html; charset=UTF-8' gives 'UTF-8'.
            const std::size_t at = lower.find(u"charset=");
            if (at != std::u16string::npos) {
              std::u16string charset = content->substr(at + 8);
              const std::size_t stop = charset.find_first_of(u"; \t\r\n\"'");
              return stop == std::u16string::npos ? charset : charset.substr(0, stop);
            }
          }
        }
        break;
      }
      case NodeKind::kEndTag:
        if (html && AsciiLower(NameAt(text, lt + 2)) == u"head") return {};
        break;
      default:
        break;
    }
    pos = node.end;
  }
}

}  // namespace velto::config
