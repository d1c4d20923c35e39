#pragma once

// The system steps of the dialog's start-up, in the order the presenter runs them.

#include <optional>

namespace velto::ui {

class DialogStartup {
 public:
  virtual ~DialogStartup() = default;

  // Claims the one running copy of the tool; false when another copy holds it.
  virtual bool ClaimSingleInstance() = 0;
  // Writes the package into the work folder and loads its configuration.
  virtual bool PrepareWorkFolder() = 0;
  // The major version of the running Windows; nothing when it cannot be read.
  virtual std::optional<int> WindowsMajorVersion() = 0;
};

}  // namespace velto::ui
