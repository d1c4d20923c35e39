#include "link/status_texts.h"

#include <array>
#include <utility>

namespace velto::link {
namespace {

template <typename Code, std::size_t N>
const char* Lookup(const std::array<std::pair<Code, const char*>, N>& table, Code code) {
  for (const auto& [key, text] : table) {
    if (key == code) return text;
  }
  return nullptr;
}

constexpr std::array<std::pair<std::uint8_t, const char*>, 6> kDiagErrors{{
    {0x13, "Bad command"},
    {0x14, "The Request packet has invalid or inconsistent parameters"},
    {0x15, "The Request packet has an invalid length"},
    {0x18, "the DMSS isn't in a particular mode"},
    {0x42, "the correct SPC has not yet been entered to unlock service programming"},
    {0x47, "the correct Security Password has not yet been entered to unlock the phone"},
}};

constexpr std::array<std::pair<std::uint16_t, const char*>, 12> kDmssNaks{{
    {1, "invalid frame check sequence"},
    {2, "destination address is invalid"},
    {3, "operation length is invalid"},
    {4, "packet was too short for this cmd"},
    {5, "packet was too long for phone's buffer"},
    {6, "packet command code was unknown"},
    {7, "operation did not succeed"},
    {8, "intelligent ID code was wrong"},
    {9, "programming voltage out of spec"},
    {10, "readback verify did not match"},
    {11, "not permitted without unlock"},
    {12, "invalid security code"},
}};

constexpr std::array<std::pair<std::uint16_t, const char*>, 10> kNvStatuses{{
    {1, "Request is queued"},
    {2, "Unrecognizable command field"},
    {3, "The NVM is full"},
    {4, "Command failed, reason other than NVM was full"},
    {5, "Variable was not active"},
    {6, "Bad parameter in command block"},
    {7, "Parameter is write-protected and thus read only"},
    {8, "Item not valid for Target"},
    {9, "free memory exhausted"},
    {10, "address is not a valid allocation "},
}};

constexpr std::array<std::pair<std::uint32_t, const char*>, 15> kStreamErrors{{
    {2, "Invalid destination address"},
    {3, "Invalid length"},
    {4, "Unexpected end of packet"},
    {5, "Invalid Command"},
    {7, "Operation failed"},
    {8, "Wrong Flash Intelligent ID"},
    {9, "Bad programming voltage"},
    {10, "Write-verify failed"},
    {12, "Incorrect security code"},
    {13, "Cannot power down phone"},
    {14, "NAND flash programming not supported"},
    {15, "Command out of sequence"},
    {16, "Close did not succeed"},
    {17, "Incompatible feature bits"},
    {18, "Out of space"},
}};

std::string Substitute(const char* pattern, const std::string* number, const std::string& reason) {
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += reason;
      ++p;
    } else if (p[0] == '%' && p[1] == 'd' && number != nullptr) {
      out += *number;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

std::string DiagErrorText(std::uint8_t reply_code) {
  const char* text = Lookup(kDiagErrors, reply_code);
  return text != nullptr ? text : "unknow reason";
}

std::string DmssNakText(std::uint16_t reason) {
  const char* text = Lookup(kDmssNaks, reason);
  return text != nullptr ? text : "";
}

std::string NvStatusText(std::uint16_t status) {
  const char* text = Lookup(kNvStatuses, status);
  return text != nullptr ? text : "";
}

std::string StreamErrorText(std::uint32_t code) {
  const char* text = Lookup(kStreamErrors, code);
  return text != nullptr ? text : "Illegal reason";
}

std::string FormatSentence(const char* pattern, const std::string& reason) {
  return Substitute(pattern, nullptr, reason);
}

std::string FormatSentence(const char* pattern, long number, const std::string& reason) {
  const std::string text = std::to_string(number);
  return Substitute(pattern, &text, reason);
}

}  // namespace velto::link
