/*
 * Gives a command its package and the words that name it in messages. With no --package the
 * built-in package is used as is; otherwise the named folder is checked as a whole package first,
 * and files it holds beyond a package are reported as notes instead of stopping the command. The
 * two label functions follow the same choice, so a message names the package that was actually
 * opened.
 */
#include "app/package_source.h"

#include "app/build_version.h"
#include "host/package_folder.h"
#include "platform/path_text.h"

namespace velto::app {

std::unique_ptr<platform::PackageResources> OpenPackage(const GlobalOptions& options,
                                                        std::string& error,
                                                        std::vector<std::string>& notes) {
  if (options.package_dir.empty()) return platform::MakeEmbeddedPackage();
  // Built from a u8string, so the option's bytes are read as UTF-8 whatever the system's own
  // encoding.
  const std::filesystem::path dir(
      std::u8string(options.package_dir.begin(), options.package_dir.end()));
  auto folder = std::make_unique<host::PackageFolder>(dir);
  std::vector<std::string> extra;
  // Nothing is returned when the check fails, with `error` as the check left it.
  if (!folder->Check(error, extra)) return nullptr;
  if (!extra.empty()) {
    std::string line = "the package folder holds files that are not part of a package (ignored):";
    // Every extra file goes on one note line, e.g. extras "a.txt" and "b" give "...(ignored):
    // a.txt b".
    for (const auto& e : extra) line += " " + e;
    notes.push_back(line);
  }
  return folder;
}

std::string PackageLabel(const GlobalOptions& options) {
  // A package folder says nothing of its version; the one built in was built with its key.
  return options.package_dir.empty() ? "the built-in package (version key " VELTO_PACKAGE_KEY_TEXT
                                       ")"
                                     : "the package in " + options.package_dir;
}

std::string CommandPackageLabel(const GlobalOptions& options, const std::string& own_option,
                                const std::filesystem::path& package) {
  // With neither option set, the command's package is the default, named as PackageLabel names it;
  // otherwise the folder it resolved to is named.
  return own_option.empty() && options.package_dir.empty()
             ? PackageLabel(options)
             : "the package in " + platform::PathText(package);
}

}  // namespace velto::app
