// What `velto --version` prints: which build of the tool this is, which package it carries and for
// which system it was built, so that a user's report names all three.
#include <string>

#include "app/build_version.h"
#include "app/cli.h"

namespace velto::app {

std::string VersionText() {
  return std::string("velto " VELTO_RELEASE_VERSION
                     "\n"
                     "git: " VELTO_GIT_DESCRIBE
                     "\n"
                     "package version key: " VELTO_PACKAGE_KEY_TEXT
                     "\n"
                     "platform: " VELTO_PLATFORM_TEXT);
}

void AddVersionFlag(CLI::App& app) {
  app.set_version_flag("--version", VersionText(),
                       "Print the version, the package's version key and the platform, and exit");
}

}  // namespace velto::app
