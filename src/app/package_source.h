#pragma once

// The package a command works with: the one built into the program, or the folder --package names
// (checked first: all twenty files there).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/package_resources.h"

namespace velto::app {

// Nothing, with the reason in `error`, when the named folder is not a whole package. `notes`
// receives what the user should know but that does not stop the command (extra files).
std::unique_ptr<platform::PackageResources> OpenPackage(const GlobalOptions& options,
                                                        std::string& error,
                                                        std::vector<std::string>& notes);
// "the built-in package" or "the package in DIR", for messages.
std::string PackageLabel(const GlobalOptions& options);
// The same for a command's package (CommandPackage): `own_option` is the command's --package.
std::string CommandPackageLabel(const GlobalOptions& options, const std::string& own_option,
                                const std::filesystem::path& package);

}  // namespace velto::app
