// The package as resources of the type UPGRADEVERSION in the program's own module.
#include <windows.h>

#include "platform/package_resources.h"

namespace velto::platform {
namespace {

class ResourcePackage final : public PackageResources {
 public:
  // Looks the id up among the executable's own UPGRADEVERSION resources; the span points straight
  // into the loaded module, so it stays valid while the program runs and must not be written.
  std::optional<std::span<const std::uint8_t>> Find(int id) override {
    HMODULE self = ::GetModuleHandleW(nullptr);
    HRSRC info = ::FindResourceW(self, MAKEINTRESOURCEW(id), L"UPGRADEVERSION");
    if (info == nullptr) return std::nullopt;
    HGLOBAL loaded = ::LoadResource(self, info);
    const DWORD size = ::SizeofResource(self, info);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    // A missing or unloadable resource gives nothing.
    if (bytes == nullptr) return std::nullopt;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
  }
};

}  // namespace

std::unique_ptr<PackageResources> MakeEmbeddedPackage() {
  return std::make_unique<ResourcePackage>();
}

}  // namespace velto::platform
