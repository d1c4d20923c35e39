/*
 * Serves package files by id from the blobs linked into the program, as spans over that linked
 * data with nothing copied.
 */
#include "platform/package_resources.h"
#include "platform/posix/embedded_blobs.h"

namespace velto::platform {
namespace {

class LinkedInPackage final : public PackageResources {
 public:
  std::optional<std::span<const std::uint8_t>> Find(int id) override {
    // A linear search in which the first blob with the id wins if ids repeat; an unknown id gives
    // nothing.
    for (const auto& blob : posix::EmbeddedBlobs()) {
      if (blob.id == id) {
        return std::span<const std::uint8_t>(blob.begin,
                                             static_cast<std::size_t>(blob.end - blob.begin));
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<PackageResources> MakeEmbeddedPackage() {
  return std::make_unique<LinkedInPackage>();
}

}  // namespace velto::platform
