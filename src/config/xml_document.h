#pragma once

// CXmlDocument: one markup document held in memory as UTF-16 text with an index of its elements.
// It reads a file in whatever encoding the file declares, lets a caller walk from element to
// element by name, reads and replaces element text and writes the document back. It is tolerant:
// a badly formed document loads as far as it goes and every problem goes into the report text.
// No operation throws for a document problem.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/xml_file_error.h"
#include "config/xml_index.h"
#include "config/xml_report.h"

namespace velto::config {

class CXmlDocument {
 public:
  // Files larger than this are refused: a configuration is tens of kilobytes, and the element
  // index of a document of nothing but "<a/>" costs ten times its size.
  static constexpr std::uint64_t kMaxFileBytes = 8ull << 20;

  // Reads and parses a file; true only when the document is well formed with one root element.
  bool LoadFile(const std::string& path);
  // The same for bytes already in memory (the whole file, byte-order mark included).
  bool LoadBytes(std::span<const std::uint8_t> bytes);

  // Finds the next child called `name` of the element at the current position (searching only
  // forward from the child position) and makes it the child position.
  bool FindChild(std::string_view name);
  bool EnterChild();
  bool LeaveElement();
  // Text content of the element at the child position, references decoded, as UTF-8.
  std::string GetChildText() const;
  // Replaces the content of the element at the current position.
  bool SetText(std::string_view text);
  // Moves all three positions back before the root.
  void Rewind() { parent_ = current_ = child_ = 0; }

  // Writes the document in its encoding, replacing the file only once the whole text is written.
  bool SaveFile(const std::string& path);
  // The same, with a failure's reason as a sentence naming the file ("cannot write PATH: No space
  // left on device").
  bool SaveFile(const std::string& path, std::string& error);
  // The bytes SaveFile writes (byte-order mark included); false when the text cannot be encoded.
  bool EncodeForSave(std::string& bytes);

  // What happened during the last load, parse or save: self-closing elements, at most ~1000
  // characters.
  const std::string& report() const { return report_.text(); }
  // Why the last load or save failed when its file could not be read or written (or was too
  // large to be a document): the same failure as the report's <file_error>, as a value. Nothing
  // when the file was fine, whatever the document in it was like.
  const std::optional<FileError>& file_error() const { return file_error_; }
  const std::u16string& text() const { return text_; }
  const ElementIndex& index() const { return index_; }
  bool ill_formed() const { return (index_[0].flags & kIllFormed) != 0; }

 private:
  enum class Bom { kNone, kUtf8, kUtf16Le, kUtf16Be };

  // A new load or save begins: nothing reported yet.
  void StartReport();
  // Records why the file failed, as a value and in the report; false.
  bool FileFailed(FileError error);
  void Parse();
  bool WellFormed() const;
  std::u16string_view ElementName(std::uint32_t element) const;

  std::u16string text_;
  ElementIndex index_;
  XmlReport report_;
  std::optional<FileError> file_error_;
  Bom bom_ = Bom::kNone;
  std::uint32_t parent_ = 0;
  std::uint32_t current_ = 0;
  std::uint32_t child_ = 0;
};

}  // namespace velto::config
