#pragma once

// Why a file could not be opened, read, written or closed, as a value for callers and as the
// report entry the markup reader writes.

#include <string>
#include <string_view>

#include "config/xml_report.h"

namespace velto::config {

struct FileError {
  int number = 0;      // the system's error number (errno)
  std::string reason;  // the first line of the system's text, or of a fuller reason
};

// The error in the system's own words.
FileError MakeFileError(int error_number);
FileError MakeFileError(int error_number, std::string_view message);

// Adds <file_error msg="reason" n="error number"/>.
void AddFileError(XmlReport& report, const FileError& error);

}  // namespace velto::config
