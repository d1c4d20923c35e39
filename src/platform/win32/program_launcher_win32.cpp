// Programs started through the shell, as the package's installers expect: the "open" verb, no
// working folder of their own, a normal window. No message box may appear for a program that
// is missing: the caller reports it.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/program_launcher.h"

namespace velto::platform {
namespace {

std::wstring Parameters(const std::vector<std::string>& args) {
  std::wstring out;
  for (const auto& a : args) {
    if (!out.empty()) out += L' ';
    out += std::filesystem::path(std::u8string(a.begin(), a.end())).wstring();
  }
  return out;
}

std::string ShellError(INT_PTR code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return kProgramNotFound;
    case SE_ERR_ACCESSDENIED:
      return "access denied";
    default:
      return "the shell could not start it (error " + std::to_string(code) + ")";
  }
}

class ShellLauncher final : public ProgramLauncher {
 public:
  bool Start(const std::filesystem::path& program, const std::vector<std::string>& args,
             std::string& error) override {
    const std::wstring params = Parameters(args);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", program.wstring().c_str(),
                        params.empty() ? nullptr : params.c_str(), nullptr, SW_SHOWNORMAL));
    if (result > 32) return true;
    error = ShellError(result);
    return false;
  }

  bool RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                  int& exit_code, std::string& error) override {
    const std::wstring file = program.wstring();
    const std::wstring params = Parameters(args);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL ok = ::ShellExecuteExW(&info);
    const auto code = reinterpret_cast<INT_PTR>(info.hInstApp);
    if (!ok || code <= 32) {
      if (info.hProcess != nullptr) ::CloseHandle(info.hProcess);
      error = ShellError(code);
      return false;
    }
    if (info.hProcess == nullptr) {
      // Handed to a program already running (a document, say): nothing to wait for.
      exit_code = 0;
      return true;
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(info.hProcess, &status);
    ::CloseHandle(info.hProcess);
    exit_code = static_cast<int>(status);
    return true;
  }
};

}  // namespace

std::unique_ptr<ProgramLauncher> MakeSystemLauncher() {
  return std::make_unique<ShellLauncher>();
}

}  // namespace velto::platform
