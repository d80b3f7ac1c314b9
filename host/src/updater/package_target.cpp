/*
 * Decides whether an unpacked package fits this computer, by two independent checks.
 * check_package_target compares the os and arch written in the tree's install information with the
 * Target, and check_program_machine reads the start of the program file and compares its ELF
 * identification with constants fixed when this process was built. Neither runs anything from the
 * package, and a mismatch comes back as a failure naming both sides.
 */
#include "updater/package_target.hpp"

#include <elf.h>

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <optional>

#include "updater/install_tree.hpp"

namespace bw::updater {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint16_t kMachine = EM_RISCV;
#else
constexpr std::uint16_t kMachine = EM_NONE;  // unknown here: only word size and byte order are compared
#endif
// Word size is compared beside the machine type because the type alone can leave it open: EM_RISCV
// covers 32-bit and 64-bit programs.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64:
      return "x86_64";
    case EM_AARCH64:
      return "aarch64";
    case EM_386:
      return "i386";
    case EM_ARM:
      return "arm";
    case EM_RISCV:
      return "riscv";
    case EM_PPC64:
      return "ppc64";
    case EM_S390:
      return "s390";
    default:
      return "machine type " + std::to_string(machine);
  }
}

std::string describe(unsigned char word_class, unsigned char data, std::uint16_t machine) {
  std::string text = word_class == ELFCLASS64 ? "64-bit " : word_class == ELFCLASS32 ? "32-bit " : "";
  text += machine_name(machine);
  // Byte order is mentioned only when it differs from this machine's, so a little-endian host
  // reports "64-bit s390 (big-endian)" but plain "64-bit aarch64".
  if (data != kData) text += data == ELFDATA2MSB ? " (big-endian)" : " (little-endian)";
  return text;
}

std::optional<std::string> first_line(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // The cut bounds how much of a strange file ends up in the failure text.
  if (line.size() > 256) line.resize(256);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace

Result<void> check_package_target(const fs::path& root, const Target& target) {
  fs::path file = root / kInstallInfoDir / kTargetFile;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and fails at the
  // read below instead of passing as a package without the file.
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  auto named = first_line(file);
  if (!named) return fail("the update package's target file cannot be read");
  std::string wanted = target.os + "-" + target.arch;
  // The match is exact: "linux-x86_64" fits, "linux-x86_64-tar" does not. An empty file gives an
  // empty line and is refused as "(nothing)".
  if (*named != wanted)
    return fail("the update package is built for " + (named->empty() ? std::string("(nothing)") : *named) +
                ", not for this computer (" + wanted + ")");
  return {};
}

Result<void> check_program_machine(const fs::path& program, const std::string& shown_as) {
  std::ifstream in(program, std::ios::binary);
  std::array<unsigned char, sizeof(Elf64_Ehdr)> header{};
  if (in) in.read(reinterpret_cast<char*>(header.data()), header.size());
  // A file shorter than the header sets the fail state, and gcount then tells how much arrived; a
  // file that did not open gives 0. Short scripts thus still reach the "#!" test.
  std::size_t got = in ? header.size() : static_cast<std::size_t>(in.gcount());
  if (got >= 2 && header[0] == '#' && header[1] == '!') return {};
  const std::string refused = "the update package's program " + shown_as;
  // 16 identification bytes plus two 2-byte fields make 20, the least that `half` may index.
  if (got < EI_NIDENT + 4 || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0)
    return fail(refused + " is not a program this computer can run");
  unsigned char word_class = header[EI_CLASS], data = header[EI_DATA];
  // e_type and e_machine follow the identification bytes, in the file's byte order.
  auto half = [&](std::size_t at) {
    // The bytes 3E 00 in a little-endian file give 0x003E, which is 62, EM_X86_64.
    return data == ELFDATA2MSB ? static_cast<std::uint16_t>(header[at] << 8 | header[at + 1])
                               : static_cast<std::uint16_t>(header[at + 1] << 8 | header[at]);
  };
  std::uint16_t type = half(EI_NIDENT), machine = half(EI_NIDENT + 2);
  bool same_machine = kMachine == EM_NONE || machine == kMachine;
  if (word_class != kClass || data != kData || !same_machine)
    return fail(refused + " is built for " + describe(word_class, data, machine) + ", not for this computer (" +
                describe(kClass, kData, kMachine) + ")");
  // Position-independent executables carry ET_DYN, so both types pass, while object files and core
  // dumps are refused.
  if (type != ET_EXEC && type != ET_DYN) return fail(refused + " is not a program this computer can run");
  return {};
}

}  // namespace bw::updater
