#pragma once
// What an update package is built for, checked before it replaces the running tree: a
// package announced under this machine's key but built for another kind of computer would
// otherwise be swapped in, and no later start could run it.
#include <filesystem>

#include "common/result.hpp"
#include "updater/manifest.hpp"

namespace bw::updater {

// In the install information of a package: "{os}-{arch}" of the computers it is built for,
// the general key of `Target`. Packages made before the file existed lack it; their
// program's machine type still binds them.
inline constexpr const char kTargetFile[] = "target";

// The unpacked tree at `root` names `target`'s os and arch, or names nothing.
Result<void> check_package_target(const std::filesystem::path& root, const Target& target);

// `program` is one this process's machine runs: an ELF executable of this machine type,
// word size and byte order, or a script (its interpreter is this machine's).
Result<void> check_program_machine(const std::filesystem::path& program, const std::string& shown_as);

}  // namespace bw::updater
