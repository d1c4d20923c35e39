// velto package extract DIR: writes the twenty package files out, byte for byte, so a user can
// look at them or hand them to another copy of the tool with --package.
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/cli.h"
#include "app/package_source.h"
#include "host/package_table.h"
#include "host/work_folder.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

int RunPackageExtract(CommandContext& ctx, const std::string& target) {
  std::string error;
  std::vector<std::string> notes;
  // The notes are printed before the failure check, so they appear even when the package cannot be
  // opened.
  auto package = OpenPackage(ctx.options(), error, notes);
  for (const auto& n : notes) ctx.Note(n);
  nlohmann::ordered_json result;
  if (!package) {
    return ctx.Fail(kExitFailure, error);
  }
  // Building the path from a u8string takes the argument's bytes as UTF-8 rather than in the
  // narrow native encoding.
  const fs::path folder(std::u8string(target.begin(), target.end()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  // create_directories reports no error for a folder that already exists; is_directory catches a
  // target that exists as something else.
  if (ec || !fs::is_directory(folder, ec)) {
    return ctx.Fail(kExitFailure, "cannot create the folder " + target +
                                      (ec ? ": " + ec.message() : std::string()));
  }
  std::ostringstream human;
  nlohmann::ordered_json files = nlohmann::json::array();
  for (const auto& file : host::kPackageFiles) {
    // On the first file that cannot be written, the files already extracted are printed as a
    // partial result before the failure.
    if (!host::ExtractResource(*package, file.id, folder, file.name, error)) {
      result["folder"] = target;
      result["files"] = files;
      ctx.Print(result, human.str());
      return ctx.Fail(kExitFailure, error);
    }
    // With the error-code overload, a size that cannot be read comes back as the largest uintmax_t
    // value instead of stopping the loop.
    const auto size =
        fs::file_size(folder / fs::path(std::u8string(file.name.begin(), file.name.end())), ec);
    files.push_back({{"id", file.id}, {"file", file.name}, {"size", size}});
    // Columns are id right-aligned in 4, name left-aligned in 42, size right-aligned in 10;
    // alignment is reset to right after the name.
    human << std::setw(4) << file.id << "  " << std::left << std::setw(42) << file.name
          << std::right << std::setw(10) << size << " bytes\n";
  }
  result["folder"] = target;
  result["source"] = PackageLabel(ctx.options());
  result["files"] = files;
  human << "wrote the " << files.size() << " files of " << PackageLabel(ctx.options()) << " to "
        << target << '\n';
  ctx.Print(result, human.str());
  return kExitOk;
}

}  // namespace

void RegisterPackageCommand(CLI::App& app, CommandRunner& runner) {
  auto* package = app.add_subcommand("package", "The firmware package the program carries");
  package->require_subcommand(1);
  auto folder = std::make_shared<std::string>();
  auto* extract =
      package->add_subcommand("extract", "Write the twenty package files into a folder");
  extract->add_option("folder", *folder, "Folder to write into (created when missing)")->required();
  extract->callback([&runner, folder] {
    runner = [folder](CommandContext& ctx) { return RunPackageExtract(ctx, *folder); };
  });
}

}  // namespace velto::app
