/*
 * Maps the engine's hint keys to English step names and builds the one sentence a user sees when a
 * step fails. HintKeyText scans a fixed table of key and text pairs. FailureText looks the key up
 * first and then joins that name with the sentence the engine recorded. The engine's sentence
 * alone, or the caller's fallback text, stands in when the key is unknown or the sentence is
 * empty.
 */
#include "app/hint_texts.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velto::app {
namespace {

// Keys are compared whole, and the first match wins, so a key listed twice only ever yields its
// first text. The text for ID_HINT_THREAD ends in a space, so FailureText appends the sentence to
// it without a colon.
constexpr std::pair<std::string_view, std::string_view> kHintTexts[] = {
    {"ID_HINT_START", "Starting the update"},
    {"ID_ERROR_NONEDOWNMODE", "The router is not in the mode an update needs"},
    {"ID_ERROR_FILEEXIT", "A file of the firmware package is missing"},
    {"ID_HINT_SW_OUTER", "Software version"},
    {"ID_HINT_PC_OUTER", "PC software version"},
    {"ID_HINT_MAC_OUTER", "MAC version"},
    {"ID_HINT_INTEGRATE", "Integrated version"},
    {"ID_HINT_DOWNLOADARMPRG", "Loading the flash programmer"},
    {"ID_ERROR_DOWNLOADARMPRG", "Could not load the flash programmer"},
    {"ID_HINT_JUMPTOARMPRG", "Starting the flash programmer"},
    {"ID_ERROR_JUMPTOARMPRG", "Could not start the flash programmer"},
    {"ID_HINT_SENDSECURITYCODE", "Setting the flash security mode"},
    {"ID_ERROR_SENDSECURITYCODE", "Could not set the flash security mode"},
    {"ID_HINT_DOWNPARTITION", "Writing the partition table"},
    {"ID_ERROR_DOWNPARTITION", "Could not write the partition table"},
    {"ID_HINT_DOWNSDPFILE", "Writing an image"},
    {"ID_ERROR_DOWNSDPFILE", "Could not write an image"},
    {"ID_HINT_RESETSDP", "Restarting the router"},
    {"ID_ERROR_RESETSDP", "The router did not come back after the restart"},
    {"ID_HINT_SWITCHQUALDOWNMODE", "Switching the router to download mode"},
    {"ID_ERROR_SWITCHQUALDOWNMODE", "Could not switch the router to download mode"},
    {"ID_ERROR_REPAIRCMD", "The router's boot loader did not answer"},
    {"ID_ERROR_USBPORT", "The router's port did not come back"},
    {"ID_ERROR_PORTERR", "The flash programmer did not answer on the port"},
    {"ID_ERROR_OPENMULTI", "The flash programmer refused to open the image"},
    {"ID_ERROR_HSDL", "Could not announce the image to the flash programmer"},
    {"ID_ERROR_HANDSHAKE", "The flash programmer did not get ready for the next block"},
    {"ID_ERROR_HSSENDDATA", "Could not send a block of the image"},
    {"ID_ERROR_NORESPONSE", "The flash programmer did not report on the block"},
    {"ID_ERROR_ADRESSRSP", "The flash programmer did not acknowledge the whole block"},
    {"ID_ERROR_CAL2", "A block was rejected and is sent again"},
    {"ID_ERROR_CAL3", "A block was rejected twice"},
    {"ID_HINT_THREAD", "Channel "},
    {"ID_HINT_BACKUPNV", "Backing up the calibration"},
    {"ID_ERROR_BACKUPNV", "Could not back up the calibration"},
    {"ID_SUCCESS_BACKUPNV", "Calibration backed up"},
    {"ID_ERROR_CREATENVPATH", "The calibration backup folder does not exist"},
    {"ID_ERROR_BACKUPCER_ERR2", "The certification data cannot be kept without an NV backup"},
    {"ID_ERROR_NOBARCODE", "The router has no barcode"},
    {"ID_ERROR_IMEIREPEAT", "Could not create the calibration backup file"},
    {"ID_HINT_RESTORENV", "Restoring the calibration"},
    {"ID_ERROR_RESTORENV", "Could not restore the calibration"},
    {"ID_SUCCESS_RESTORENV", "Calibration restored"},
};

}  // namespace

std::string_view HintKeyText(std::string_view key) {
  // This is a linear scan in table order. An unknown key, or an empty one, falls through to the
  // empty view.
  const auto* it = std::find_if(std::begin(kHintTexts), std::end(kHintTexts),
                                [key](const auto& entry) { return entry.first == key; });
  return it != std::end(kHintTexts) ? it->second : std::string_view();
}

std::string FailureText(const std::optional<engine::Failure>& failure,
                        const std::string& otherwise) {
  // When the engine recorded no failure, the caller's text is returned as it is.
  if (!failure) return otherwise;
  const std::string english(HintKeyText(failure->key));
  // For a key the table does not know, the engine's sentence stands alone, and the fallback is
  // used only when that sentence is empty too.
  if (english.empty()) return failure->sentence.empty() ? otherwise : failure->sentence;
  // This avoids saying the step's name twice. A sentence that already contains the English name is
  // used alone, and an empty sentence leaves the name alone.
  if (failure->sentence.empty() || failure->sentence.find(english) != std::string::npos) {
    return failure->sentence.empty() ? english : failure->sentence;
  }
  // For example, ID_ERROR_RESETSDP with the sentence "timeout" gives "The router did not come back
  // after the restart: timeout". ID_HINT_THREAD with "3" gives "Channel 3", because its text
  // already ends in a space.
  return english + (english.back() == ' ' ? "" : ": ") + failure->sentence;
}

}  // namespace velto::app
