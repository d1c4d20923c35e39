// Code-page conversion on Linux through glibc's iconv, with Windows code-page numbers mapped to
// iconv charset names. Bytes that do not decode become U+FFFD and characters a code page lacks
// become '?', the way the Windows converter behaves with no flags.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "platform/utf16_bytes.h"

namespace velto::platform {
namespace {

// One Windows code-page number and the iconv charset name used for it; several numbers may share
// one name.
struct CodePageName {
  unsigned code_page;
  const char* charset;
};

// Sorted by code page.
constexpr std::array kCharsets{
    CodePageName{154, "PT154"},          CodePageName{437, "CP437"},
    CodePageName{500, "IBM500"},         CodePageName{708, "ASMO-708"},
    CodePageName{737, "CP737"},          CodePageName{775, "CP775"},
    CodePageName{850, "CP850"},          CodePageName{852, "CP852"},
    CodePageName{855, "CP855"},          CodePageName{857, "CP857"},
    CodePageName{858, "CP858"},          CodePageName{860, "CP860"},
    CodePageName{861, "CP861"},          CodePageName{862, "CP862"},
    CodePageName{863, "CP863"},          CodePageName{864, "CP864"},
    CodePageName{865, "CP865"},          CodePageName{866, "CP866"},
    CodePageName{869, "CP869"},          CodePageName{874, "CP874"},
    CodePageName{932, "CP932"},          CodePageName{936, "CP936"},
    CodePageName{949, "CP949"},          CodePageName{950, "CP950"},
    CodePageName{1125, "CP1125"},        CodePageName{1133, "CP1133"},
    CodePageName{1200, "UTF-16LE"},      CodePageName{1201, "UTF-16BE"},
    CodePageName{1250, "CP1250"},        CodePageName{1251, "CP1251"},
    CodePageName{1252, "CP1252"},        CodePageName{1253, "CP1253"},
    CodePageName{1254, "CP1254"},        CodePageName{1255, "CP1255"},
    CodePageName{1256, "CP1256"},        CodePageName{1257, "CP1257"},
    CodePageName{1258, "CP1258"},        CodePageName{1361, "JOHAB"},
    CodePageName{10000, "MACINTOSH"},    CodePageName{10007, "MAC-CYRILLIC"},
    CodePageName{10017, "MACUKRAINIAN"}, CodePageName{10029, "MAC-CENTRALEUROPE"},
    CodePageName{10079, "MAC-IS"},       CodePageName{12000, "UTF-32LE"},
    CodePageName{12001, "UTF-32BE"},     CodePageName{20127, "ASCII"},
    CodePageName{20866, "KOI8-R"},       CodePageName{20932, "EUC-JP"},
    CodePageName{21866, "KOI8-U"},       CodePageName{28591, "ISO-8859-1"},
    CodePageName{28592, "ISO-8859-2"},   CodePageName{28593, "ISO-8859-3"},
    CodePageName{28594, "ISO-8859-4"},   CodePageName{28595, "ISO-8859-5"},
    CodePageName{28596, "ISO-8859-6"},   CodePageName{28597, "ISO-8859-7"},
    CodePageName{28598, "ISO-8859-8"},   CodePageName{28599, "ISO-8859-9"},
    CodePageName{28603, "ISO-8859-13"},  CodePageName{28605, "ISO-8859-15"},
    CodePageName{38598, "ISO-8859-8"},   CodePageName{50220, "ISO-2022-JP"},
    CodePageName{50221, "ISO-2022-JP"},  CodePageName{50222, "ISO-2022-JP"},
    CodePageName{50225, "ISO-2022-KR"},  CodePageName{51932, "EUC-JP"},
    CodePageName{51936, "EUC-CN"},       CodePageName{51949, "EUC-KR"},
    CodePageName{54936, "GB18030"},      CodePageName{65000, "UTF-7"},
    CodePageName{65001, "UTF-8"},
};

// Binary search over kCharsets, which must stay sorted by code page for lower_bound to work; a
// number missing from the table gives null, which the callers turn into nothing.
const char* CharsetFor(unsigned code_page) {
  const auto* it = std::lower_bound(
      kCharsets.begin(), kCharsets.end(), code_page,
      [](const CodePageName& entry, unsigned value) { return entry.code_page < value; });
  // Example: 1252 lands on its own entry and gives "CP1252"; 1259 lands on the entry for 1361,
  // whose number differs, so the result is null.
  return it != kCharsets.end() && it->code_page == code_page ? it->charset : nullptr;
}

// RAII for an iconv descriptor.
class Converter {
 public:
  // iconv_open reports failure as (iconv_t)-1; that value stays in cd_, ok() tests for it, and the
  // destructor closes only a descriptor that opened.
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all input, calling on_bad(input_left) when a sequence cannot be converted; on_bad
  // returns how many input bytes to skip after appending its replacement through Append().
  template <typename OnBad>
  bool Run(const char* in, std::size_t in_left, std::string& out, OnBad on_bad) {
    // Output goes through a fixed 4096-byte buffer that is emptied into out after every iconv
    // call, so input of any length converts in rounds.
    std::array<char, 4096> buffer;
    auto* src = const_cast<char*>(in);
    while (true) {
      char* dst = buffer.data();
      std::size_t dst_left = buffer.size();
      // When no input remains (empty input, or input used up just before a full buffer), the call
      // with null input writes any closing shift sequence.
      const std::size_t rc = in_left == 0 ? iconv(cd_, nullptr, nullptr, &dst, &dst_left)
                                          : iconv(cd_, &src, &in_left, &dst, &dst_left);
      // Appended before the result is checked, because iconv has already written converted bytes
      // into the buffer even when it stops with an error.
      out.append(buffer.data(), buffer.size() - dst_left);
      if (rc != static_cast<std::size_t>(-1)) {
        if (in_left == 0) {
          // Flush shift state once, then done.
          dst = buffer.data();
          dst_left = buffer.size();
          iconv(cd_, nullptr, nullptr, &dst, &dst_left);
          out.append(buffer.data(), buffer.size() - dst_left);
          return true;
        }
        continue;
      }
      // E2BIG means only that the buffer filled: the next round starts with an empty buffer and
      // the input where iconv left it.
      if (errno == E2BIG) continue;
      // Any other error ends the conversion as a failure.
      if (errno != EILSEQ && errno != EINVAL) return false;
      // EILSEQ marks an unconvertible sequence and EINVAL one cut off at the end of input. In both
      // cases on_bad appends a replacement and says how many bytes to pass over, capped at what
      // remains so src never passes the end. Example: a lone final lead byte, skipped by 1, leaves
      // in_left at 0.
      const std::size_t skip = std::min(in_left, on_bad(src, in_left, out));
      src += skip;
      in_left -= skip;
      // Returns here when the bad sequence was the last of the input.
      if (in_left == 0) return true;
    }
  }

  // Converts a short fixed text through this descriptor (used for replacement characters).
  std::string Convert(const char* in, std::size_t length) {
    // One iconv call into a 16-byte buffer; if the call fails, the result is empty.
    std::string out;
    std::array<char, 16> buffer;
    auto* src = const_cast<char*>(in);
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    if (iconv(cd_, &src, &length, &dst, &dst_left) != static_cast<std::size_t>(-1)) {
      out.assign(buffer.data(), buffer.size() - dst_left);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

// newlocale with "" takes LC_CTYPE from the environment; if that locale cannot be built, the
// answer is UTF-8.
unsigned SystemAnsiCodePage() {
  // The user's locale decides; anything but UTF-8 is treated as Latin-1, which decodes every byte.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return kCodePageUtf8;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  // Only the codeset names "UTF-8" and "utf8" count as UTF-8; any other name, an ASCII-only locale
  // included, gives 28591, which the table maps to ISO-8859-1.
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  freelocale(locale);
  return utf8 ? kCodePageUtf8 : 28591;
}

std::optional<std::u16string> DecodeCodePage(unsigned code_page,
                                             std::span<const std::uint8_t> bytes) {
  const char* charset = CharsetFor(code_page);
  if (charset == nullptr) return std::nullopt;
  // Decoding always produces UTF-16LE bytes, which Utf16FromBytes then turns into code units.
  Converter converter("UTF-16LE", charset);
  if (!converter.ok()) return std::nullopt;
  std::string out;
  const bool ok = converter.Run(reinterpret_cast<const char*>(bytes.data()), bytes.size(), out,
                                [](const char*, std::size_t, std::string& sink) -> std::size_t {
                                  // Each bad byte is replaced and skipped on its own, so two
                                  // undecodable bytes give two U+FFFD characters.
                                  sink.append("\xFD\xFF", 2);  // U+FFFD, little-endian
                                  return 1;
                                });
  // A charset iconv cannot open, or an iconv error other than a bad or cut-off sequence, gives
  // nothing.
  if (!ok) return std::nullopt;
  return Utf16FromBytes(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()),
                        false);
}

std::optional<std::string> EncodeCodePage(unsigned code_page, std::u16string_view text) {
  const char* charset = CharsetFor(code_page);
  if (charset == nullptr) return std::nullopt;
  Converter converter(charset, "UTF-16LE");
  if (!converter.ok()) return std::nullopt;
  // The text goes in as UTF-16LE bytes, the source charset both converters were opened with.
  const std::string in = Utf16ToBytes(text, false);
  Converter question(charset, "UTF-16LE");
  // "?" in UTF-16LE is the byte '?' followed by a zero byte. A separate descriptor encodes it, so
  // the main converter's state is left alone. If that descriptor cannot open, a plain '?' byte is
  // used.
  const std::string replacement = question.ok() ? question.Convert("?\0", 2) : std::string("?");
  std::string out;
  const bool ok = converter.Run(
      in.data(), in.size(), out, [&](const char* at, std::size_t left, std::string& sink) {
        sink += replacement;
        // Skip a whole surrogate pair when one stands here, else one unit.
        if (left >= 4) {
          const unsigned unit =
              static_cast<unsigned char>(at[0]) | (static_cast<unsigned char>(at[1]) << 8);
          const unsigned next =
              static_cast<unsigned char>(at[2]) | (static_cast<unsigned char>(at[3]) << 8);
          if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            return std::size_t{4};
          }
        }
        return std::size_t{2};
      });
  // Fails for the same reasons as decoding: an unknown or unopenable charset, or an iconv error
  // other than a bad sequence.
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace velto::platform
