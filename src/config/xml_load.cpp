// Reading a document: byte-order marks, the declared encoding, the UTF-8 test and conversion.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/xml_document.h"
#include "config/xml_encoding.h"
#include "config/xml_file_error.h"
#include "config/xml_scan.h"
#include "platform/bounded_file.h"
#include "platform/codepage.h"

namespace velto::config {
namespace {

constexpr std::size_t kLookBytes = 1024;

bool Begins(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> mark) {
  if (bytes.size() < mark.size()) return false;
  std::size_t i = 0;
  for (const std::uint8_t b : mark) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

std::u16string Widen(std::span<const std::uint8_t> bytes) {
  return std::u16string(bytes.begin(), bytes.end());
}

// Bytes to UTF-16 by code page; a code page this platform cannot convert falls back to the
// system's, and Latin-1 decoding (which never fails) is the last resort.
std::u16string DecodeBytes(unsigned code_page, std::span<const std::uint8_t> bytes) {
  switch (code_page) {
    case kCodePageUtf8:
      return Utf8ToUtf16(bytes);
    case kCodePageUtf32Internal:
      return Utf32LeToUtf16(bytes);
    case kCodePageUtf16Le:
    case kCodePageUtf16Be:
      return Widen(bytes);
    default:
      break;
  }
  if (auto text = platform::DecodeCodePage(code_page, bytes)) return std::move(*text);
  if (auto text = platform::DecodeCodePage(platform::SystemAnsiCodePage(), bytes)) {
    return std::move(*text);
  }
  return Widen(bytes);
}

}  // namespace

void CXmlDocument::StartReport() {
  report_.Clear();
  file_error_.reset();
}

bool CXmlDocument::FileFailed(FileError error) {
  AddFileError(report_, error);
  file_error_ = std::move(error);
  return false;
}

bool CXmlDocument::LoadFile(const std::string& path) {
  StartReport();
  text_.clear();
  index_.Reset(0);
  bom_ = Bom::kNone;
  Rewind();

  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  // Only a regular file, and no more of it than a document may have: a FIFO or a device in its
  // place would otherwise hold the reader forever.
  std::vector<std::uint8_t> bytes;
  std::string error;
  int number = 0;
  if (!platform::ReadBoundedFile(file, kMaxFileBytes, platform::FinalLink::kFollow, bytes, error,
                                 &number)) {
    if (number == 0) number = EIO;
    // The system's own text where it has one; a refused kind of file is said in full.
    return FileFailed(MakeFileError(
        number, number == EINVAL || number == ELOOP ? error : std::string(std::strerror(number))));
  }
  // LoadBytes starts its own report; keep nothing from here since nothing went wrong.
  return LoadBytes(bytes);
}

bool CXmlDocument::LoadBytes(std::span<const std::uint8_t> bytes) {
  StartReport();
  text_.clear();
  index_.Reset(0);
  bom_ = Bom::kNone;
  Rewind();
  if (bytes.size() > kMaxFileBytes) return FileFailed(MakeFileError(EFBIG));

  std::u16string encoding;
  std::size_t mark = 0;
  if (Begins(bytes, {0xEF, 0xBB, 0xBF})) {
    encoding = u"UTF-8", mark = 3, bom_ = Bom::kUtf8;
  } else if (Begins(bytes, {0xFF, 0xFE})) {
    encoding = u"UTF-16LE", mark = 2, bom_ = Bom::kUtf16Le;
  } else if (Begins(bytes, {0xFE, 0xFF})) {
    encoding = u"UTF-16BE", mark = 2, bom_ = Bom::kUtf16Be;
  }
  if (mark != 0) {
    report_.Add("bom");
  } else {
    const auto look = bytes.first(std::min(bytes.size(), kLookBytes));
    encoding = DeclaredEncoding(Utf8ToUtf16(look));
    if (encoding.empty() && !bytes.empty() && bytes[0] == '<') encoding = u"UTF-8";
  }
  const auto rest = bytes.subspan(mark);

  if (bom_ == Bom::kUtf16Le || bom_ == Bom::kUtf16Be) {
    const bool swap = bom_ == Bom::kUtf16Be;
    std::size_t nulls = 0;
    text_.reserve(rest.size() / 2);
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
      const auto unit =
          static_cast<char16_t>(swap ? (rest[i] << 8) | rest[i + 1] : rest[i] | (rest[i + 1] << 8));
      if (unit == 0) {
        ++nulls;
      } else {
        text_.push_back(unit);
      }
    }
    if (nulls != 0) report_.Add("nulls_removed", {{"count", std::to_string(nulls)}});
    if (swap) report_.Add("endian_swap");
    report_.Add("read",
                {{"encoding", Utf16ToUtf8(encoding)}, {"length", std::to_string(text_.size())}});
  } else {
    std::vector<std::uint8_t> clean;
    clean.reserve(rest.size());
    for (const std::uint8_t b : rest) {
      if (b != 0) clean.push_back(b);
    }
    if (clean.size() != rest.size()) {
      report_.Add("nulls_removed", {{"count", std::to_string(rest.size() - clean.size())}});
    }
    const bool tested = encoding.empty();
    if (tested && LooksLikeUtf8(clean)) encoding = u"UTF-8";
    report_.Add("read",
                {{"encoding", Utf16ToUtf8(encoding)}, {"length", std::to_string(clean.size())}});
    if (tested) report_.Add("utf8_detection");
    unsigned code_page = LookupEncodingName(encoding);
    if (code_page == 0) code_page = platform::SystemAnsiCodePage();
    text_ = DecodeBytes(code_page, clean);
    report_.Add("converted_to", {{"encoding", "UTF-16"}, {"length", std::to_string(text_.size())}});
  }
  if (text_.size() > kMaxFileBytes) {
    // Only a conversion that multiplies the text could get here; offsets must stay 32-bit.
    text_.clear();
    return FileFailed(MakeFileError(EFBIG));
  }

  Parse();
  return WellFormed();
}

}  // namespace velto::config
