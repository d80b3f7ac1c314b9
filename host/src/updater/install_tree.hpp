#pragma once
// The relocatable install tree the process runs from, and its replacement by a newer one:
// the package is unpacked in a staging folder beside the tree, swapped in with one rename,
// and the tree it replaced is kept beside it as "{tree}.previous", so that going back is a
// matter of renaming folders.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace bw::updater {

// Inside every install tree: "bundle" names its kind ("tar" for the relocatable tree,
// "deb" for the system package), "version" the version it holds.
inline constexpr const char kInstallInfoDir[] = "share/brushwell-client";
inline constexpr const char kTarBundle[] = "tar";
// In the install information of a tree put aside because it could not be started: why.
inline constexpr const char kStartFailedFile[] = "start-failed";

struct InstallTree {
  std::filesystem::path root;
  std::filesystem::path executable;  // relative to `root`, e.g. bin/brushwell
  std::string bundle;

  std::filesystem::path executable_path() const { return root / executable; }
  std::filesystem::path previous() const;
};

// The tree holding `executable` ("{root}/bin/{name}" with the install information), or none
// for a build that does not run from an install tree.
std::optional<InstallTree> find_install_tree(const std::filesystem::path& executable);

// Whether this tree can replace itself: a tarball tree whose folder the user can write.
Result<void> check_can_install(const InstallTree& tree);

// A private folder beside the tree for the download and the unpacked package; removed
// with everything in it when the object goes away.
class Staging {
 public:
  static Result<Staging> create(const InstallTree& tree);
  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  ~Staging();

  const std::filesystem::path& dir() const { return dir_; }

 private:
  Staging(std::filesystem::path dir, int lock_fd) : dir_(std::move(dir)), lock_fd_(lock_fd) {}
  std::filesystem::path dir_;
  // Held while the folder is in use, so that another instance's clean-up leaves it alone.
  int lock_fd_ = -1;
};

// Unpacks `archive` (a verified .tar.gz holding one install tree of `version`) in `staging`
// and swaps it in for `tree`. Answers the new executable's path. On failure the installed
// tree is left as it was.
Result<std::filesystem::path> install_archive(const InstallTree& tree, const Staging& staging,
                                              const std::filesystem::path& archive, const std::string& version);

// After a relaunch into a newly installed tree failed (`why`): puts the tree kept as the
// previous version back in its place and keeps the one that could not start as the previous
// version, marked with `why`. Answers the executable to start now.
Result<std::filesystem::path> put_back_previous(const InstallTree& tree, const std::string& why);

// Fails when `version` is the one put back because it could not be started here: installing
// it again would only end in the same failed relaunch.
Result<void> check_not_put_back(const InstallTree& tree, const std::string& version);

}  // namespace bw::updater
