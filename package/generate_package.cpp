// Writes the nineteen generated files of the sample firmware package: placeholder images with
// plausible headers, deterministic for a given size set and version key, so every build and
// every test sees the same bytes.
//   generate_package --out DIR [--size small|realistic] [--version-key KEY]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Deterministic filler, seeded by the file name.
class Filler {
 public:
  explicit Filler(std::string_view seed) {
    state_ = 14695981039346656037ull;
    for (const char c : seed) state_ = (state_ ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    if (state_ == 0) state_ = 1;
  }
  std::uint8_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint8_t>(state_ >> 24);
  }
  void Fill(Bytes& bytes, std::size_t from) {
    for (std::size_t i = from; i < bytes.size(); ++i) bytes[i] = Next();
  }

 private:
  std::uint64_t state_;
};

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutText(Bytes& b, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<std::uint8_t>(text[i]);
}

Bytes Random(std::string_view name, std::size_t size) {
  Bytes b(size);
  Filler(name).Fill(b, 0);
  return b;
}

// A 40-byte MBN header (version 3) before the code.
Bytes Mbn(std::string_view name, std::size_t size, std::uint32_t image_id, std::uint32_t dest) {
  Bytes b = Random(name, size);
  const auto body = static_cast<std::uint32_t>(size - 40);
  const std::uint32_t words[10] = {image_id, 3,           40, dest,        body,
                                   body,     dest + body, 0,  dest + body, 0};
  for (int i = 0; i < 10; ++i) Put32(b, 4 * i, words[i]);
  return b;
}

// The 80-byte header of a first-stage boot loader.
Bytes Sbl1(std::size_t size) {
  Bytes b = Random("sbl1.mbn", size);
  std::fill(b.begin(), b.begin() + 80, 0);
  const auto body = static_cast<std::uint32_t>(size - 80);
  const std::uint32_t words[] = {0x844BDCD1, 0x73D71034, 0x15, 0xFFFFFFFF, 0xFFFFFFFF,
                                 80,         0x2A000000, body, body,       0x2A000000 + body};
  for (std::size_t i = 0; i < std::size(words); ++i) Put32(b, 4 * i, words[i]);
  return b;
}

// A 32-bit little-endian ELF executable with one loadable segment.
Bytes Elf(std::string_view name, std::size_t size, std::uint16_t machine, std::uint32_t entry) {
  Bytes b = Random(name, size);
  std::fill(b.begin(), b.begin() + 0x100, 0);
  PutText(b, 0,
          "\x7F"
          "ELF");
  b[4] = 1, b[5] = 1, b[6] = 1;
  Put16(b, 16, 2);  // executable
  Put16(b, 18, machine);
  Put32(b, 20, 1);
  Put32(b, 24, entry);
  Put32(b, 28, 52);  // program headers right after the ELF header
  Put16(b, 40, 52);
  Put16(b, 42, 32);
  Put16(b, 44, 1);
  Put16(b, 46, 40);
  const auto file_size = static_cast<std::uint32_t>(size - 0x100);
  const std::uint32_t phdr[8] = {1, 0x100, entry, entry, file_size, file_size, 5, 0x100};
  for (int i = 0; i < 8; ++i) Put32(b, 52 + 4 * i, phdr[i]);
  return b;
}

// An Android boot image: header page, kernel, ramdisk, each padded to the page size.
Bytes BootImage(std::string_view name, std::size_t kernel, std::size_t ramdisk,
                std::string_view cmdline) {
  constexpr std::size_t kPage = 2048;
  const auto pages = [](std::size_t n) { return (n + kPage - 1) / kPage * kPage; };
  Bytes b = Random(name, kPage + pages(kernel) + pages(ramdisk));
  std::fill(b.begin(), b.begin() + kPage, 0);
  PutText(b, 0, "ANDROID!");
  const std::uint32_t words[] = {static_cast<std::uint32_t>(kernel),
                                 0x40808000,
                                 static_cast<std::uint32_t>(ramdisk),
                                 0x41300000,
                                 0,
                                 0x41100000,
                                 0x40800100,
                                 kPage};
  for (std::size_t i = 0; i < std::size(words); ++i) Put32(b, 8 + 4 * i, words[i]);
  PutText(b, 48, name.substr(0, 15));
  PutText(b, 64, cmdline);
  return b;
}

// The NAND partition table: magic words, version, count and 28-byte entries.
Bytes PartitionTable() {
  struct Part {
    const char* name;
    std::uint32_t blocks;
  };
  const Part parts[] = {{"0:SBL1", 10},     {"0:MIBIB", 10},   {"0:SBL2", 12},
                        {"0:RPM", 6},       {"0:EFS2", 160},   {"0:DSP1", 40},
                        {"0:DSP3", 8},      {"0:APPSBL", 8},   {"0:APPS", 40},
                        {"0:RECOVERY", 40}, {"0:DSP2", 100},   {"0:SYSTEM", 560},
                        {"0:USERDATA", 80}, {"0:KVODATA", 40}, {"0:RECOVERYFS", 0xFFFFFFFF}};
  Bytes b(16 + 28 * std::size(parts));
  Put32(b, 0, 0x55EE73AA);
  Put32(b, 4, 0xE35EBDDB);
  Put32(b, 8, 4);
  Put32(b, 12, static_cast<std::uint32_t>(std::size(parts)));
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    const std::size_t at = 16 + 28 * i;
    PutText(b, at, parts[i].name);
    Put32(b, at + 16, offset);
    Put32(b, at + 20, parts[i].blocks);
    b[at + 24] = 0xFF, b[at + 25] = 0x01, b[at + 26] = 0x00, b[at + 27] = 0x00;
    offset += parts[i].blocks == 0xFFFFFFFF ? 0 : parts[i].blocks;
  }
  return b;
}

// A YAFFS2 image of 2048-byte chunks with 64-byte spare areas; the first chunk is a directory
// object header.
Bytes Yaffs2(std::string_view name, std::size_t chunks) {
  constexpr std::size_t kChunk = 2048 + 64;
  Bytes b = Random(name, chunks * kChunk);
  std::fill(b.begin(), b.begin() + 2048, 0xFF);
  Put32(b, 0, 3);  // directory
  Put32(b, 4, 1);  // parent: the root
  Put16(b, 8, 0xFFFF);
  PutText(b, 10, "lost+found");
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t spare = c * kChunk + 2048;
    std::fill(b.begin() + spare, b.begin() + spare + 64, 0xFF);
    Put32(b, spare + 2, 0x1000 + static_cast<std::uint32_t>(c / 64));  // sequence number
    Put32(b, spare + 6, c == 0 ? 0x10000001u : 0x100u + static_cast<std::uint32_t>(c));
    Put32(b, spare + 10, static_cast<std::uint32_t>(c));
  }
  return b;
}

// The EFS image carries the package's version key where the update worker looks for it.
Bytes Efs(std::size_t size, std::string_view version_key) {
  Bytes b = Mbn("efs.mbn", size, 0, 0);
  std::fill(b.begin() + 0x180, b.begin() + 0x280, 0);
  PutText(b, 0x200, version_key);
  return b;
}

// A minimal 64-bit Windows program whose entry point returns 0: a stand-in for the package's
// installers and storage-mode switch until real ones are supplied.
Bytes WindowsStandIn(std::string_view name) {
  Bytes b(0x400, 0);
  PutText(b, 0, "MZ");
  Put32(b, 0x3C, 0x40);
  PutText(b, 0x40, std::string_view("PE\0\0", 4));
  const std::size_t coff = 0x44;
  Put16(b, coff, 0x8664);       // x86-64
  Put16(b, coff + 2, 1);        // one section
  Put16(b, coff + 16, 0xF0);    // optional header size
  Put16(b, coff + 18, 0x0023);  // executable, no relocations, large-address aware
  const std::size_t opt = coff + 20;
  Put16(b, opt, 0x20B);            // PE32+
  Put32(b, opt + 4, 0x200);        // size of code
  Put32(b, opt + 16, 0x1000);      // entry point
  Put32(b, opt + 20, 0x1000);      // base of code
  Put32(b, opt + 24, 0x40000000);  // image base 0x140000000, low and high words
  Put32(b, opt + 28, 0x1);
  Put32(b, opt + 32, 0x1000);  // section alignment
  Put32(b, opt + 36, 0x200);   // file alignment
  Put16(b, opt + 40, 5);       // operating system version 5.2
  Put16(b, opt + 42, 2);
  Put16(b, opt + 48, 5);  // subsystem version 5.2
  Put16(b, opt + 50, 2);
  Put32(b, opt + 56, 0x2000);  // size of image
  Put32(b, opt + 60, 0x200);   // size of headers
  Put16(b, opt + 68, 2);       // GUI subsystem: no console window
  Put32(b, opt + 72, 0x100000);
  Put32(b, opt + 80, 0x1000);
  Put32(b, opt + 88, 0x100000);
  Put32(b, opt + 96, 0x1000);
  Put32(b, opt + 108, 16);
  const std::size_t section = opt + 0xF0;
  PutText(b, section, ".text");
  Put32(b, section + 8, 0x100);
  Put32(b, section + 12, 0x1000);
  Put32(b, section + 16, 0x200);
  Put32(b, section + 20, 0x200);
  Put32(b, section + 36, 0x60000020);
  PutText(b, 0x200, "\x31\xC0\xC3");  // xor eax, eax; ret
  PutText(b, 0x210, "velto package stand-in: ");
  PutText(b, 0x228, name);
  return b;
}

struct Sizes {
  std::size_t system_chunks, recovery_chunks, usr_chunks, kvodata_chunks;
  std::size_t appsboot, programmer, dsp1, dsp2, efs, rpm, sbl1, sbl2, kernel, ramdisk;
};

constexpr Sizes kSmall{8, 4, 2, 2, 8192, 16384, 8192, 12288, 4096, 4096, 6144, 6144, 8192, 4096};
constexpr Sizes kRealistic{9930,    2840,   480,    240,    204800, 307200,  1572864,
                           3145728, 524288, 151552, 262144, 262144, 2621440, 524288};

bool Write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path target = folder / name;
  std::filesystem::path partial = target;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::cerr << "generate_package: cannot write " << partial << '\n';
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    std::cerr << "generate_package: cannot rename to " << target << ": " << ec.message() << '\n';
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out;
  std::string size = "small";
  std::string version_key = "MW9615_EU";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--out") {
      out = argv[i + 1];
    } else if (option == "--size") {
      size = argv[i + 1];
    } else if (option == "--version-key") {
      version_key = argv[i + 1];
    } else {
      std::cerr << "generate_package: unknown option " << option << '\n';
      return 64;
    }
  }
  if (out.empty() || (size != "small" && size != "realistic") || version_key.empty() ||
      version_key.size() > 128) {
    std::cerr << "usage: generate_package --out DIR [--size small|realistic] [--version-key KEY]\n";
    return 64;
  }
  const Sizes& s = size == "small" ? kSmall : kRealistic;
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::cerr << "generate_package: cannot create " << out << ": " << ec.message() << '\n';
    return 2;
  }
  const std::string cmdline = "console=ttyHSL0,115200,n8 androidboot.hardware=qcom";
  const std::pair<std::string, Bytes> files[] = {
      {"9615-cdp-image-9615-cdp.yaffs2", Yaffs2("system", s.system_chunks)},
      {"9615-cdp-recovery-image-9615-cdp.yaffs2", Yaffs2("recoveryfs", s.recovery_chunks)},
      {"9615-cdp-usr-image.usrfs.yaffs2", Yaffs2("usrfs", s.usr_chunks)},
      {"9615-cdp-kvodata-image.usrfs.yaffs2", Yaffs2("kvodata", s.kvodata_chunks)},
      {"appsboot.mbn", Mbn("appsboot.mbn", s.appsboot, 5, 0x41700000)},
      {"armprg.bin", Mbn("armprg.bin", s.programmer, 13, 0x41700000)},
      {"narmprg.bin", Mbn("narmprg.bin", s.programmer + 4096, 13, 0x41700000)},
      {"boot-oe-msm9615.img", BootImage("boot", s.kernel, s.ramdisk, cmdline)},
      {"dsp1.mbn", Elf("dsp1.mbn", s.dsp1, 164, 0x08400000)},
      {"dsp2.mbn", Elf("dsp2.mbn", s.dsp2, 164, 0x09000000)},
      {"efs.mbn", Efs(s.efs, version_key)},
      {"partition.mbn", PartitionTable()},
      {"recovery-boot-oe-msm9615.img",
       BootImage("recovery", s.kernel, s.ramdisk / 2, cmdline + " recovery")},
      {"rpm.mbn", Mbn("rpm.mbn", s.rpm, 23, 0x00020000)},
      {"sbl1.mbn", Sbl1(s.sbl1)},
      {"sbl2.mbn", Mbn("sbl2.mbn", s.sbl2, 22, 0x2E000000)},
      {"SCSI.exe", WindowsStandIn("SCSI.exe")},
      {"setup.exe", WindowsStandIn("setup.exe")},
      {"setupOLD.exe", WindowsStandIn("setupOLD.exe")},
  };
  for (const auto& [name, bytes] : files) {
    if (!Write(out, name, bytes)) return 2;
  }
  return 0;
}
