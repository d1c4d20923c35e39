#pragma once

// The main dialog's texts: the string table in both languages (read from dialog_texts.def, which
// the resource script reads too) and the few English-only texts that were never in the table.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velto::ui {

enum class Language : std::uint8_t { kFinnish = 0, kEnglish = 1 };

struct DialogText {
  int english_id;
  int finnish_id;
  std::string_view english;
  std::string_view finnish;
};

// Every row of the string table, in table order.
std::span<const DialogText> DialogTexts();

// The text of a row named by its English id in the given language; empty for an unknown id.
std::string_view Localised(int english_id, Language language);

// The text stored under a string id of either column (or the title); nothing for other ids.
std::optional<std::string_view> StoredText(int id);

inline constexpr int kTitleId = 183;
std::string_view WindowTitle();

// String ids (English column) the presenter uses by name.
namespace text {
inline constexpr int kCompatibility = 102;
inline constexpr int kStepsHeading = 104;
inline constexpr int kStep1 = 106;
inline constexpr int kStep2 = 108;
inline constexpr int kStep3 = 110;
inline constexpr int kStep4 = 112;
inline constexpr int kWarning1 = 114;
inline constexpr int kWarning2 = 116;
inline constexpr int kWarning3 = 118;
inline constexpr int kWarning4 = 120;
inline constexpr int kDuration = 122;
inline constexpr int kPortLabel = 124;
inline constexpr int kVersionLabel = 126;
inline constexpr int kProgressLabel = 128;
inline constexpr int kUpdateButton = 130;
inline constexpr int kSearching = 134;
inline constexpr int kDownloading = 136;
inline constexpr int kStillRunning = 151;
inline constexpr int kReady = 159;
inline constexpr int kVersionMismatch = 161;
inline constexpr int kDownloadFailed = 175;
inline constexpr int kUpdateSucceeded = 179;
}  // namespace text

// Texts that only ever existed in English.
inline constexpr std::string_view kAlreadyRunningText =
    "The program has been running. Cannot open it again!";
inline constexpr std::string_view kRetryText = "Please retry!";
inline constexpr std::string_view kWindows10Notice =
    "Notice: \nPlease DO NOT attempt to manually upgrade your Mobile WIFI on Windows 10. \nThis "
    "update tool is compatible with Windows XP (SP3), Windows 7 SP1 and Windows 8.";

}  // namespace velto::ui
