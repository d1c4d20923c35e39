#pragma once

// Control ids of the main dialog (template 102); the resource script uses the same numbers.

namespace velto::ui::control {

inline constexpr int kCompatibility = 1000;
inline constexpr int kStepsHeading = 1001;
inline constexpr int kStep1 = 1002;
inline constexpr int kStep2 = 1003;
inline constexpr int kStep3 = 1004;
inline constexpr int kStep4 = 1005;  // hidden
inline constexpr int kProgressBar = 1006;
inline constexpr int kWarning1 = 1007;  // the four warning lines are drawn in red
inline constexpr int kWarning2 = 1008;
inline constexpr int kWarning3 = 1009;
inline constexpr int kWarning4 = 1010;
inline constexpr int kDuration = 1011;
inline constexpr int kPortLabel = 1012;
inline constexpr int kPortValue = 1013;
inline constexpr int kVersionLabel = 1014;  // hidden
inline constexpr int kVersionValue = 1015;  // hidden
inline constexpr int kStateLine = 1016;
inline constexpr int kProgressLabel = 1017;
inline constexpr int kProgressPercent = 1018;
inline constexpr int kFinnishButton = 1020;
inline constexpr int kUpdateButton = 1021;
inline constexpr int kEnglishButton = 1022;
inline constexpr int kPicture = 130;  // hidden

inline constexpr bool IsWarningLine(int id) {
  return id >= kWarning1 && id <= kWarning4;
}

}  // namespace velto::ui::control
