#pragma once

// The firmware package the program carries inside itself: files looked up by their numeric
// resource id. Windows holds them as resources of the type "UPGRADEVERSION"; the Linux build links
// the same files into the program as data.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velto::platform {

class PackageResources {
 public:
  virtual ~PackageResources() = default;
  // The bytes of the file with this id, or nothing when the package holds none. The bytes stay
  // valid until the next call or the end of the object, whichever comes first.
  virtual std::optional<std::span<const std::uint8_t>> Find(int id) = 0;
  // Why the last Find gave nothing, when there is more to say than that the package lacks the
  // file (a file that cannot be read); empty otherwise.
  virtual std::string FindProblem() const { return {}; }
};

// The package built into this program.
std::unique_ptr<PackageResources> MakeEmbeddedPackage();

}  // namespace velto::platform
