#include "config/xml_file_error.h"

#include <cstring>
#include <string>

namespace velto::config {

void AddFileError(XmlReport& report, int error_number) {
  AddFileError(report, error_number, std::strerror(error_number));
}

void AddFileError(XmlReport& report, int error_number, std::string_view message) {
  const std::size_t cut = message.find_first_of("\r\n");
  report.Add("file_error",
             {{"msg", std::string(message.substr(0, cut))}, {"n", std::to_string(error_number)}});
}

}  // namespace velto::config
