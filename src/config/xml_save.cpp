// Writing a document back in its encoding. The file is replaced only after the whole text has
// been written to a new sibling file, so a failed save never leaves a cut-off configuration behind
// and a link at the file's name is replaced, never written through.
#include <cerrno>
#include <filesystem>

#include "config/xml_document.h"
#include "config/xml_encoding.h"
#include "config/xml_file_error.h"
#include "config/xml_scan.h"
#include "platform/codepage.h"
#include "platform/durable_file.h"
#include "platform/utf16_bytes.h"

namespace velto::config {
namespace {

// Code pages for which the Windows converter cannot say whether a default character was used.
bool CannotReportLoss(unsigned cp) {
  return (cp >= 50220 && cp <= 50222) || cp == 50225 || cp == 50227 || cp == 50229 || cp == 52936 ||
         cp == 54936 || (cp >= 57002 && cp <= 57011) || cp == 65000 || cp == 65001;
}

}  // namespace

// Picks the output encoding. A byte-order mark found when loading is written again with its
// encoding; otherwise the encoding declared in the text is used, or UTF-8 when none is declared.
// It starts a fresh report, so a save's entries replace the load's.
bool CXmlDocument::EncodeForSave(std::string& bytes) {
  StartReport();
  bytes.clear();
  std::string encoding;
  unsigned code_page = kCodePageUtf8;
  switch (bom_) {
    case Bom::kUtf8:
      bytes = "\xEF\xBB\xBF", encoding = "UTF-8", code_page = kCodePageUtf8;
      break;
    case Bom::kUtf16Le:
      bytes = "\xFF\xFE", encoding = "UTF-16LE", code_page = kCodePageUtf16Le;
      break;
    case Bom::kUtf16Be:
      bytes = "\xFE\xFF", encoding = "UTF-16BE", code_page = kCodePageUtf16Be;
      break;
    case Bom::kNone: {
      const std::u16string declared = DeclaredEncoding(text_);
      encoding = declared.empty() ? "UTF-8" : Utf16ToUtf8(declared);
      code_page = declared.empty() ? kCodePageUtf8 : LookupEncodingName(declared);
      // A declared name with no known code page falls back to the system's code page, as loading
      // does.
      if (code_page == 0) code_page = platform::SystemAnsiCodePage();
      break;
    }
  }

  // UTF-16 is serialized straight from text_, without the round-trip check below.
  if (code_page == kCodePageUtf16Le || code_page == kCodePageUtf16Be) {
    const bool big_endian = code_page == kCodePageUtf16Be;
    if (big_endian) report_.Add("endian_swap");
    bytes += platform::Utf16ToBytes(text_, big_endian);
  } else {
    std::string converted;
    if (code_page == kCodePageUtf8) {
      converted = Utf16ToUtf8(text_);
    } else if (code_page == kCodePageUtf32Internal) {
      converted = Utf16ToUtf32Le(text_);
    } else if (auto encoded = platform::EncodeCodePage(code_page, text_)) {
      converted = std::move(*encoded);
    } else {
      // A code page the platform cannot encode into fails before any byte is written, and the
      // report shows a conversion of length 0.
      report_.Add("converted_from", {{"encoding", "UTF-16"}, {"length", "0"}});
      return false;
    }
    report_.Add("converted_from",
                {{"encoding", "UTF-16"}, {"length", std::to_string(converted.size())}});
    // Decoding the result back and comparing it with text_ shows whether any character was
    // replaced. A mismatch only adds conversion_loss, and the save goes on.
    if (!CannotReportLoss(code_page) && code_page != kCodePageUtf32Internal) {
      const auto back = platform::DecodeCodePage(
          code_page,
          std::span(reinterpret_cast<const std::uint8_t*>(converted.data()), converted.size()));
      if (!back || *back != text_) report_.Add("conversion_loss");
    }
    bytes += converted;
  }
  // The length counts every byte written, mark included.
  report_.Add("write", {{"encoding", encoding}, {"length", std::to_string(bytes.size())}});
  return true;
}

bool CXmlDocument::SaveFile(const std::string& path) {
  std::string error;
  // The error text is dropped here, but failures still show in the report.
  return SaveFile(path, error);
}

bool CXmlDocument::SaveFile(const std::string& path, std::string& error) {
  std::string bytes;
  // An encoding failure sets no FileError; only `error` explains it.
  if (!EncodeForSave(bytes)) {
    error = "cannot write " + path + ": its text has no form in its encoding";
    return false;
  }
  const std::filesystem::path target(std::u8string(path.begin(), path.end()));
  int number = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!platform::WriteFileReplacing(target, std::span(data, bytes.size()), platform::Flush::kNone,
                                    error, &number)) {
    // A failure with no errno becomes EIO. The report takes the system text for the number, while
    // `error` keeps the writer's own message.
    return FileFailed(MakeFileError(number != 0 ? number : EIO));
  }
  return true;
}

}  // namespace velto::config
