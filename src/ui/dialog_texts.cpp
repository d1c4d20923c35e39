/*
 * Builds the string table by including dialog_texts.def twice with different macro definitions.
 * The first pass turns each text row into a DialogText entry of kTexts and drops the title. The
 * second pass drops the text rows and keeps only the title as kTitle. Lookups then scan kTexts row
 * by row.
 */
#include "ui/dialog_texts.h"

#include <array>

namespace velto::ui {
namespace {

#define VELTO_DIALOG_TEXT(english_id, finnish_id, english, finnish) \
  DialogText{english_id, finnish_id, english, finnish},
#define VELTO_DIALOG_TITLE(id, text)
constexpr std::array kTexts = {
#include "ui/dialog_texts.def"
};
#undef VELTO_DIALOG_TEXT
#undef VELTO_DIALOG_TITLE

#define VELTO_DIALOG_TEXT(english_id, finnish_id, english, finnish)
// The static_assert fails the build when the title row's id is not kTitleId, which StoredText
// checks first.
#define VELTO_DIALOG_TITLE(id, text) \
  static_assert(id == kTitleId);     \
  constexpr std::string_view kTitle = text;
#include "ui/dialog_texts.def"
#undef VELTO_DIALOG_TEXT
#undef VELTO_DIALOG_TITLE

}  // namespace

std::span<const DialogText> DialogTexts() {
  return kTexts;
}

std::string_view Localised(int english_id, Language language) {
  for (const DialogText& row : kTexts) {
    if (row.english_id == english_id) {
      return language == Language::kEnglish ? row.english : row.finnish;
    }
  }
  return {};
}

std::optional<std::string_view> StoredText(int id) {
  if (id == kTitleId) return kTitle;
  for (const DialogText& row : kTexts) {
    if (row.english_id == id) return row.english;
    if (row.finnish_id == id) return row.finnish;
  }
  return std::nullopt;
}

std::string_view WindowTitle() {
  return kTitle;
}

}  // namespace velto::ui
