#pragma once

// The report entry for a file that cannot be opened, read, written or closed.

#include <string_view>

#include "config/xml_report.h"

namespace velto::config {

// Adds <file_error msg="first line of the system's text" n="error number"/>.
void AddFileError(XmlReport& report, int error_number);
void AddFileError(XmlReport& report, int error_number, std::string_view message);

}  // namespace velto::config
