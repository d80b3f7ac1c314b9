/*
 * Finds the install tree the program runs from, replaces it with an unpacked update and can swap
 * the earlier tree back. `Staging` makes a locked folder beside the tree, so that renames between
 * the two stay on one file system. `install_archive` unpacks and checks the package there,
 * exchanges it with the live tree and keeps the old one as the previous version.
 * `put_back_previous` reverses that exchange and leaves a marker in the tree it removed, which
 * `check_not_put_back` reads to refuse the same version later.
 */
#include "updater/install_tree.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "common/system_error.hpp"
#include "updater/package_target.hpp"

namespace bw::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char kStagingInfix[] = ".update-";

// Makes one-line files comparable: "1.2\n" becomes "1.2", and text of nothing but blanks becomes
// empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t start = text.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : text.substr(start);
}

// Reads at most 256 bytes and drops the rest, which is enough for a bundle name or version but
// shortens a long failure reason. None means the file could not be opened; an empty file gives an
// empty string.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return trimmed(text);
}

// For a tree at /opt/app this is ".app.update-". `Staging::create` adds six random characters,
// `put_back_previous` a fixed word.
std::string staging_prefix(const InstallTree& tree) {
  std::string prefix(1, '.');
  prefix += tree.root.filename().string();
  prefix += kStagingInfix;
  return prefix;
}

// Swaps two directory entries in one step; file systems without the exchange fall back to
// three renames through `spare` (a free name on the same file system).
Result<void> exchange(const fs::path& a, const fs::path& b, const fs::path& spare) {
  // Both entries must exist. With the exchange there is no moment at which either name is missing.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  // These codes mean that the kernel or file system lacks the exchange; any other is a real
  // failure that plain renames would not cure.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(last_system_error_text());
  if (::rename(a.c_str(), spare.c_str()) != 0) return fail(last_system_error_text());
  // From the first rename until this one succeeds nothing stands at `a`, so a failure here moves
  // the original back at once.
  if (::rename(b.c_str(), a.c_str()) != 0) {
    std::string error = last_system_error_text();
    (void)::rename(spare.c_str(), a.c_str());
    return fail(error);
  }
  if (::rename(spare.c_str(), b.c_str()) != 0) {
    // The text is taken before the undoing renames can change errno. At this point `a` holds what
    // was `b`, and `spare` what was `a`, so they go back in reverse order.
    std::string error = last_system_error_text();
    (void)::rename(a.c_str(), b.c_str());
    (void)::rename(spare.c_str(), a.c_str());
    return fail(error);
  }
  return {};
}

// Follows symbolic links and looks only at the owner's execute bit.
bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

Result<void> unpack(const fs::path& archive, const fs::path& into) {
  // Passed as separate arguments without a shell, so blanks in a path need no quoting. With
  // --no-same-owner the files belong to whoever runs the install, even when that is root.
  std::vector<std::string> arguments = {"tar",         "--extract",   "--gzip",         "--file", archive.string(),
                                        "--directory", into.string(), "--no-same-owner"};
  std::vector<char*> argv;
  // The pointers lead into `arguments`, which must stay unchanged until the call below returns.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  gchar* error_output = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Blocks until tar ends. False means it could not be run at all; a tar that ran and failed shows
  // in `status`, checked further down.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
                    nullptr, nullptr, nullptr, &error_output, &status, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return fail("the update package cannot be unpacked: " + text);
  }
  std::string output = error_output ? trimmed(error_output) : std::string();
  g_free(error_output);
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string first_line = output.substr(0, output.find('\n'));
    return fail("the update package cannot be unpacked: " + (first_line.empty() ? "tar failed" : first_line));
  }
  return {};
}

// The one folder the package unpacked to, checked to be an install tree of `version`.
Result<fs::path> unpacked_tree(const fs::path& dir, const InstallTree& tree, const std::string& version) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(dir, ec)) entries.push_back(entry.path());
  if (ec) return fail("the update package cannot be unpacked: " + system_error_text(ec));
  // symlink_status does not follow links, so a link to a folder is refused as well.
  if (entries.size() != 1 || !fs::is_directory(fs::symlink_status(entries.front())))
    return fail("the update package does not hold one install tree");
  const fs::path& root = entries.front();
  if (!is_executable_file(root / tree.executable))
    return fail("the update package does not hold the program " + tree.executable.string());
  auto bundle = read_small_file(root / kInstallInfoDir / "bundle");
  if (!bundle || *bundle != kTarBundle) return fail("the update package is not a tarball install tree");
  // Signed and offered under this machine's key is not enough: a package built for another
  // kind of computer would be swapped in and no later start could run it.
  if (auto target = check_package_target(root, Target::current(*bundle)); !target) return target.failure();
  if (auto machine = check_program_machine(root / tree.executable, tree.executable.string()); !machine)
    return machine.failure();
  // The texts must match exactly after trimming; a package without a readable version is refused
  // too.
  auto packaged = read_small_file(root / kInstallInfoDir / "version");
  if (!packaged || *packaged != version)
    return fail("the update package holds version " + (packaged ? *packaged : std::string("(unknown)")) +
                ", not the offered version " + version);
  return root;
}

}  // namespace

// Appended to the text rather than joined as a path, which gives a sibling: /opt/app becomes
// /opt/app.previous.
fs::path InstallTree::previous() const { return fs::path(root.string() + ".previous"); }

// Expects <root>/bin/<program>: /opt/app/bin/app gives the root /opt/app and the executable
// bin/app. Keeping the latter relative lets the same path be looked up in a staged or previous
// tree. None when the folder is not named bin or the bundle file is missing or empty.
std::optional<InstallTree> find_install_tree(const fs::path& executable) {
  fs::path bin = executable.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  fs::path root = bin.parent_path();
  auto bundle = read_small_file(root / kInstallInfoDir / "bundle");
  if (!bundle || bundle->empty()) return std::nullopt;
  return InstallTree{root, fs::path("bin") / executable.filename(), *bundle};
}

Result<void> check_can_install(const InstallTree& tree) {
  if (tree.bundle != kTarBundle)
    return fail("Brushwell was installed by the system's package manager (" + tree.bundle +
                ") and cannot replace itself; install the update with the package manager");
  fs::path parent = tree.root.parent_path();
  // The parent takes the staging folder and the renames. The tree itself must be writable too,
  // because moving a folder to another parent changes its ".." entry.
  for (const fs::path& folder : {parent, tree.root}) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      return fail("Brushwell cannot install the update because the folder " + folder.string() +
                  " is not writable: " + last_system_error_text());
  }
  return {};
}

Result<Staging> Staging::create(const InstallTree& tree) {
  fs::path parent = tree.root.parent_path();
  std::string prefix = staging_prefix(tree);
  // Left-overs of an attempt that was cut short (the process ended mid-install); folders
  // still locked belong to an install running in another instance.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    std::string name = entry.path().filename().string();
    // Only names with the six characters mkdtemp fills in qualify. The spare name of
    // `put_back_previous` ends in seven, so a tree stranded there is never deleted as a left-over.
    if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 6) continue;
    // The flags make a symbolic link or a plain file of that name fail to open, and it is skipped.
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // The system drops a lock when its holder ends, so getting it without waiting shows that no
    // running install holds the folder.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove_all(entry.path(), ec);
    ::close(fd);
  }
  // mkdtemp writes the final name into this string, which therefore has to be modifiable.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return fail("Brushwell cannot install the update because the folder " + parent.string() +
                " is not writable: " + last_system_error_text());
  // Tells the clean-up of other instances to leave this folder alone. O_CLOEXEC matters because a
  // child process that inherited the descriptor would keep the lock held.
  int lock_fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_fd >= 0) (void)::flock(lock_fd, LOCK_EX | LOCK_NB);
  return Staging(fs::path(pattern), lock_fd);
}

// The emptied source neither deletes the folder nor closes the lock when it is destroyed.
Staging::Staging(Staging&& other) noexcept : dir_(std::move(other.dir_)), lock_fd_(other.lock_fd_) {
  other.dir_.clear();
  other.lock_fd_ = -1;
}

// Deletes whatever is still inside, such as a discarded earlier version. The lock is released
// last, so it covers the folder until the removal is over.
Staging::~Staging() {
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<fs::path> install_archive(const InstallTree& tree, const Staging& staging, const fs::path& archive,
                                 const std::string& version) {
  fs::path unpack_dir = staging.dir() / "unpacked";
  std::error_code ec;
  // Also false when the folder already exists, so one staging folder serves a single install.
  if (!fs::create_directory(unpack_dir, ec)) return fail("the update cannot be unpacked: " + system_error_text(ec));
  auto unpacked = unpack(archive, unpack_dir);
  if (!unpacked) return unpacked.failure();
  auto staged = unpacked_tree(unpack_dir, tree, version);
  if (!staged) return staged.failure();

  // One step makes the new tree current; `staged` then names the old one.
  auto swapped = exchange(*staged, tree.root, staging.dir() / "swap");
  if (!swapped) return fail("the update cannot be installed into " + tree.root.string() + ": " + swapped.error());

  // Keep the replaced tree as the previous version, dropping the one kept before.
  fs::path previous = tree.previous();
  bool had_previous = fs::exists(fs::symlink_status(previous, ec));
  // Moved away first because a folder cannot be renamed onto one that is not empty. It is deleted
  // only with the staging folder, so it can still be brought back if the next step fails.
  if (had_previous && ::rename(previous.c_str(), (staging.dir() / "discarded").c_str()) != 0) {
    std::string error = last_system_error_text();
    (void)exchange(*staged, tree.root, staging.dir() / "swap");
    return fail("the update cannot be installed: the previous version at " + previous.string() +
                " cannot be replaced: " + error);
  }
  if (::rename(staged->c_str(), previous.c_str()) != 0) {
    // Undone in reverse: the old tree becomes current again, then the earlier previous version
    // returns to its place.
    std::string error = last_system_error_text();
    (void)exchange(*staged, tree.root, staging.dir() / "swap");
    if (had_previous) (void)::rename((staging.dir() / "discarded").c_str(), previous.c_str());
    return fail("the update cannot be installed: the current version cannot be kept at " + previous.string() + ": " +
                error);
  }
  // The same path as before the exchange, now leading to the new program.
  return tree.executable_path();
}

Result<fs::path> put_back_previous(const InstallTree& tree, const std::string& why) {
  fs::path previous = tree.previous();
  // Checked before anything moves, so the current tree is not exchanged for one without a program.
  if (!is_executable_file(previous / tree.executable))
    return fail("there is no previous version at " + previous.string() + " to go back to");
  // Beside the tree, since the fallback renames need a name on the same file system.
  fs::path spare = tree.root.parent_path() / (staging_prefix(tree) + "putback");
  auto swapped = exchange(previous, tree.root, spare);
  if (!swapped) return fail("the previous version cannot be put back: " + swapped.error());
  // The version that could not start stays beside the tree, marked, so that it is not
  // installed again on the next start (which would end here once more).
  std::ofstream marker(previous / kInstallInfoDir / kStartFailedFile, std::ios::binary | std::ios::trunc);
  // The next successful install moves this tree into its staging folder, and the marker disappears
  // with it.
  marker << why << '\n';
  return tree.executable_path();
}

// Refuses only when the previous tree has the marker and holds exactly this version. If 2.0 was
// put back, 2.0 is refused while 2.1 may be installed; a version that cannot be read counts as a
// different one.
Result<void> check_not_put_back(const InstallTree& tree, const std::string& version) {
  fs::path previous = tree.previous();
  auto reason = read_small_file(previous / kInstallInfoDir / kStartFailedFile);
  if (!reason) return {};
  auto kept = read_small_file(previous / kInstallInfoDir / "version");
  if (!kept || *kept != version) return {};
  return fail("version " + version + " was installed before and could not be started on this computer (" +
              (reason->empty() ? std::string("no reason given") : *reason) +
              "); the version it replaced was put back and it is not installed again");
}

}  // namespace bw::updater
