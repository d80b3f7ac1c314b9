#include "files/replacement_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <utility>

#include "common/system_error.hpp"
#include "files/save_name.hpp"

namespace bw::files {

namespace {

std::string staging_name() {
  std::random_device source;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%08x%08x", static_cast<unsigned>(source()), static_cast<unsigned>(source()));
  return std::string(kSaveLeftoverPrefix) + hex + kSaveLeftoverSuffix;
}

bool is_staging_name(std::string_view name) {
  std::string_view prefix = kSaveLeftoverPrefix;
  std::string_view suffix = kSaveLeftoverSuffix;
  return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

// The file a save to `target` really replaces: the one a symbolic link names, as a save that
// wrote through the link would have changed it. A dangling link is replaced itself.
std::string resolved_target(const std::string& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
  char* real = ::realpath(target.c_str(), nullptr);
  if (!real) return target;
  std::string out = real;
  std::free(real);
  return out;
}

// Unsupported O_TMPFILE shows as one of these; anything else is a real failure of the folder.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A folder holding this many works of one name has room for one more only under another.
constexpr int kNumberedNamesTried = 10000;

}  // namespace

void sweep_save_leftovers(int folder_fd) {
  int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  const time_t cutoff = std::time(nullptr) - std::chrono::seconds(kSaveLeftoverAge).count();
  while (dirent* entry = ::readdir(dir)) {
    if (!is_staging_name(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_mtime < cutoff) ::unlinkat(folder_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

Result<ReplacementFile> ReplacementFile::create(const std::string& target, Staging staging) {
  std::string path = resolved_target(target);
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return start(folder, slash == std::string::npos ? path : path.substr(slash + 1), true, staging);
}

Result<ReplacementFile> ReplacementFile::create_new(const std::string& folder, const std::string& name,
                                                    Staging staging) {
  if (name.find('/') != std::string::npos) return fail(system_error_text(EINVAL));
  return start(folder, name, false, staging);
}

Result<ReplacementFile> ReplacementFile::start(const std::string& folder, std::string name, bool replaces,
                                               Staging staging) {
  ReplacementFile file;
  file.name_ = std::move(name);
  file.replaces_ = replaces;
  if (file.name_.empty() || file.name_ == "." || file.name_ == "..") return fail(system_error_text(EISDIR));

  file.folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.folder_fd_ < 0) return fail(last_system_error_text());

  // The old file's permission bits go to the new one; a new file gets what the umask leaves
  // of the usual 0666. Until then the content is the user's alone.
  mode_t create_mode = 0666;
  bool keep_mode = false;
  struct stat old {};
  if (replaces && ::fstatat(file.folder_fd_, file.name_.c_str(), &old, 0) == 0) {
    if (S_ISDIR(old.st_mode)) return fail(system_error_text(EISDIR));
    create_mode = 0600;
    keep_mode = true;
  }

  sweep_save_leftovers(file.folder_fd_);

  if (staging == Staging::unnamed_first) {
    file.fd_ = ::openat(file.folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
    if (file.fd_ >= 0) {
      file.unnamed_ = true;
    } else if (!no_unnamed_files(errno)) {
      return fail(last_system_error_text());
    }
  }
  for (int attempt = 0; attempt < 8 && file.fd_ < 0; ++attempt) {
    std::string name = staging_name();
    file.fd_ = ::openat(file.folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (file.fd_ >= 0)
      file.staged_ = std::move(name);
    else if (errno != EEXIST)
      break;
  }
  if (file.fd_ < 0) return fail(last_system_error_text());
  if (keep_mode && ::fchmod(file.fd_, old.st_mode & 07777) != 0) return fail(last_system_error_text());
  return file;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      staged_(std::exchange(other.staged_, std::string())),
      unnamed_(other.unnamed_),
      replaces_(other.replaces_) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    abandon();
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    staged_ = std::exchange(other.staged_, std::string());
    unnamed_ = other.unnamed_;
    replaces_ = other.replaces_;
  }
  return *this;
}

ReplacementFile::~ReplacementFile() { abandon(); }

void ReplacementFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!staged_.empty() && folder_fd_ >= 0) ::unlinkat(folder_fd_, staged_.c_str(), 0);
  staged_.clear();
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
}

Result<void> ReplacementFile::write(std::string_view bytes) {
  const bool wrote = !bytes.empty();
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // A file that is synced once complete has its pages sent to the disk as they come, so the
  // final sync waits only for the last of them rather than for the whole file. The whole file
  // is named: pages already on their way are passed over. Only a hint: a failure still shows
  // in that sync.
  if (replaces_ && wrote) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

Result<void> ReplacementFile::sync() {
  // Without this a power cut soon after the rename can leave an empty file where the old
  // one was: the rename may reach the disk before the data does. A new file replaces
  // nothing, so it is left to the system's own write-back: a folder of two hundred works
  // would otherwise wait for the disk two hundred times.
  if (!replaces_) return {};
  if (::fsync(fd_) != 0) return fail(last_system_error_text());
  return {};
}

Result<void> ReplacementFile::name_staged() {
  // An unnamed file cannot be renamed, and linking it cannot replace a file: it gets a
  // name of its own for the moment between the link and the rename.
  std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 8 && staged_.empty(); ++attempt) {
    std::string name = staging_name();
    int linked = ::linkat(AT_FDCWD, proc_path.c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, the file's own descriptor (needs the right to do so).
    if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_, "", folder_fd_, name.c_str(), AT_EMPTY_PATH);
    if (linked == 0)
      staged_ = std::move(name);
    else if (errno != EEXIST)
      return fail(last_system_error_text());
  }
  if (staged_.empty()) return fail(system_error_text(EEXIST));
  return {};
}

Result<void> ReplacementFile::claim_free_name() {
  for (int number = 1; number <= kNumberedNamesTried; ++number) {
    std::string candidate = numbered_save_name(name_, number);
    // A rename that refuses a taken name, else (file systems without it) a link, which
    // never replaces, and the staging name removed after it.
    int moved = ::renameat2(folder_fd_, staged_.c_str(), folder_fd_, candidate.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      moved = ::linkat(folder_fd_, staged_.c_str(), folder_fd_, candidate.c_str(), 0);
      if (moved == 0) ::unlinkat(folder_fd_, staged_.c_str(), 0);
    }
    if (moved == 0) {
      staged_.clear();
      name_ = std::move(candidate);
      return {};
    }
    if (errno != EEXIST) return fail(last_system_error_text());
  }
  return fail(system_error_text(EEXIST));
}

Result<void> ReplacementFile::put_in_place() {
  if (unnamed_) {
    if (auto named = name_staged(); !named) return named;
  }
  int closing = ::close(fd_);
  fd_ = -1;
  // Some file systems report a failed write only when the file is closed.
  if (closing != 0 && errno != EINTR) return fail(last_system_error_text());
  if (replaces_) {
    if (::renameat(folder_fd_, staged_.c_str(), folder_fd_, name_.c_str()) != 0) return fail(last_system_error_text());
    staged_.clear();
  } else if (auto claimed = claim_free_name(); !claimed) {
    return claimed;
  }
  // The rename itself reaches the disk only with the folder. The content is in place by
  // now, so a failure here is not the save's.
  if (replaces_) ::fsync(folder_fd_);
  ::close(folder_fd_);
  folder_fd_ = -1;
  return {};
}

}  // namespace bw::files
