#pragma once

// Splitting markup text into nodes: given the '<' of a node, what kind it is and where it ends.
// Shared by the parser, the text reader and the search for a declared encoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::config {

enum class NodeKind {
  kStartTag,
  kEmptyTag,  // a start tag ending in "/>"
  kEndTag,
  kProcessingInstruction,
  kComment,
  kCData,
  kDocumentType,
  kSyntaxError,   // `error` names the report entry; scanning goes on at `end` as text
  kUnterminated,  // the text ends inside the node; `unterminated_type` says which
};

struct MarkupNode {
  NodeKind kind = NodeKind::kSyntaxError;
  std::size_t end = 0;  // one past the node (or where to go on after an error)
  const char* error = nullptr;
  const char* unterminated_type = nullptr;
  // A malformed declaration inside a document type (the node itself still ends at `end`).
  std::optional<std::size_t> doctype_error;
};

// `text[pos]` must be '<'.
MarkupNode ScanMarkup(std::u16string_view text, std::size_t pos);

// Names end at white space or at one of <>=\/?!"';
bool EndsName(char16_t c);
bool IsMarkupSpace(char16_t c);
// The name starting at `pos`.
std::u16string_view NameAt(std::u16string_view text, std::size_t pos);

// The value of an attribute of a start tag or processing instruction (`tag` spans the whole node);
// attribute names compare without regard to ASCII case.
std::optional<std::u16string> AttributeValue(std::u16string_view tag, std::u16string_view name);

// The encoding a document declares: the `encoding` of an `xml` declaration at offset 0, or the
// charset of an html `meta` Content-Type; empty when nothing is declared.
std::u16string DeclaredEncoding(std::u16string_view text);

}  // namespace velto::config
