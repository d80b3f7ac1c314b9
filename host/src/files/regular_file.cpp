#include "files/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.hpp"

namespace bw::files {

namespace {

Result<void> check_kind(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return fail(system_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(kNotRegularFile);
  return {};
}

}  // namespace

Result<OpenedFile> open_regular_file(const std::string& path) {
  // Looked at before opening: opening a pipe waits for a writer, opening a device can act.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(last_system_error_text());
  if (auto kind = check_kind(info); !kind) return kind.failure();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(last_system_error_text());
  // The path may have been replaced in between; what counts is what was opened.
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  if (auto kind = check_kind(info); !kind) {
    ::close(fd);
    return kind.failure();
  }
  return OpenedFile{fd, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace bw::files
