#pragma once

// The Windows side of the dialog's start-up: the single-instance mutex, the work folder and the
// Windows version.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ui/dialog_startup.h"

namespace velto::gui {

// The name every copy of the tool claims; older copies of the tool use it too.
inline constexpr wchar_t kSingleInstanceMutex[] =
    L"KVOMDM9215,BEB76632-0DFF-4771-B3A1-55DBFF6C6BAB";

class SystemStartup final : public ui::DialogStartup {
 public:
  // `prepare_work_folder` writes the package into the work folder and loads its configuration;
  // false with the reason.
  explicit SystemStartup(std::function<bool(std::string& error)> prepare_work_folder)
      : prepare_work_folder_(std::move(prepare_work_folder)) {}
  SystemStartup(const SystemStartup&) = delete;
  SystemStartup& operator=(const SystemStartup&) = delete;
  ~SystemStartup() override;

  bool ClaimSingleInstance() override;
  bool PrepareWorkFolder() override;
  std::optional<int> WindowsMajorVersion() override;

 private:
  std::function<bool(std::string& error)> prepare_work_folder_;
  HANDLE mutex_ = nullptr;  // held while the program runs
};

}  // namespace velto::gui
