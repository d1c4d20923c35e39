/*
 * Turns an errno into a FileError with a one-line reason, and writes that error into a report as a
 * file_error entry.
 */
#include "config/xml_file_error.h"

#include <cstring>
#include <string>

namespace velto::config {

FileError MakeFileError(int error_number) {
  return MakeFileError(error_number, std::strerror(error_number));
}

FileError MakeFileError(int error_number, std::string_view message) {
  // With no CR or LF, cut is npos and substr keeps the whole message.
  const std::size_t cut = message.find_first_of("\r\n");
  return FileError{error_number, std::string(message.substr(0, cut))};
}

void AddFileError(XmlReport& report, const FileError& error) {
  report.Add("file_error", {{"msg", error.reason}, {"n", std::to_string(error.number)}});
}

}  // namespace velto::config
