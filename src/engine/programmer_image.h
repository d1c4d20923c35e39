#pragma once

// The flash programmer file as the loaders see it, as pure functions: where a DMSS programmer
// goes in RAM and whether a file can be a programmer at all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velto::engine {

// The programmer files a download loads from the package, whatever download.xml names: the one
// that writes the flash, and the one a router still in its factory state takes first.
inline constexpr const char* kFlashProgrammerFile = "armprg.bin";
inline constexpr const char* kSecondProgrammerFile = "narmprg.bin";

// The boot loader takes the programmer in writes of this many bytes.
inline constexpr std::size_t kDmssWriteChunk = 1024;
// No flash programmer comes near this size; a larger file is not one (and would not fit the RAM
// the boot loader writes it to).
inline constexpr std::uint64_t kMaxProgrammerBytes = 16u << 20;

// The 16-bit little-endian word at offset 14 of a DMSS programmer: the upper half of its load
// address. Nothing when the file is too short to hold it.
std::optional<std::uint16_t> DmssProgrammerSegment(std::span<const std::uint8_t> header);
inline std::uint32_t DmssLoadAddress(std::uint16_t segment) {
  return static_cast<std::uint32_t>(segment) << 16;
}

// Why a programmer file of this size cannot be loaded (empty when it can). The DMSS load must also
// stay inside the 32-bit address space: pass its load address, or nothing for Sahara.
std::string ProgrammerSizeProblem(std::uint64_t size,
                                  std::optional<std::uint32_t> load_address = std::nullopt);

}  // namespace velto::engine
