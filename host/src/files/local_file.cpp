/*
 * Reads a handed file into a payload, turns a payload into JSON, and writes downloads through a
 * replacement file. A read checks the name, then the handed list, then the file's kind and size,
 * and the first failure ends it.
 */
#include "files/local_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_write.hpp"
#include "common/system_error.hpp"
#include "files/file_names.hpp"
#include "files/media_types.hpp"
#include "files/regular_file.hpp"
#include "files/replacement_file.hpp"

namespace bw::files {

namespace {

Result<std::string> read_limited(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return file.failure();
  // Closes the descriptor on every way out, exceptions included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{file->fd};
  // Exactly 67108864 bytes still pass; one more is refused before any memory is reserved.
  if (file->size > kMaxLocalFileBytes) return fail(kLocalFileTooLarge);
  std::string content;
  content.reserve(static_cast<std::size_t>(file->size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(closer.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    if (got == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (content.size() + static_cast<std::size_t>(got) > kMaxLocalFileBytes) return fail(kLocalFileTooLarge);
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace

Result<LocalFilePayload> read_local_file(const std::string& path, const std::optional<std::string>& name_override,
                                         const HandedPaths& handed) {
  auto own_name = own_file_name(path);
  // The real name is checked even when an override is given, because it goes into the payload too.
  if (!own_name || !valid_utf8(*own_name)) return fail(kInvalidFileName);
  // Before the file system is asked anything: an unhanded path learns nothing about the file.
  if (auto handed_over = handed.check(path); !handed_over) return handed_over.failure();
  auto content = read_limited(path);
  if (!content) return content.failure();
  LocalFilePayload payload;
  payload.file_name = name_override ? *name_override : *own_name;
  // The real name decides the type: "a.png" sent as "b.txt" stays image/png. This must come before
  // the move below.
  payload.mime_type = media_type_for_file_name(*own_name);
  payload.original_file_name = std::move(own_name);
  payload.bytes = std::move(content).value();
  return payload;
}

nlohmann::ordered_json local_file_payload_json(const LocalFilePayload& payload) {
  nlohmann::ordered_json out;
  out["file_name"] = payload.file_name;
  out["original_file_name"] =
      payload.original_file_name ? nlohmann::ordered_json(*payload.original_file_name) : nlohmann::ordered_json();
  out["mime_type"] = payload.mime_type;
  // The reference holds only while no further member is added to `out`, since an ordered object
  // keeps its members in a vector.
  auto& bytes = out["bytes"] = nlohmann::ordered_json::array();
  bytes.get_ref<nlohmann::ordered_json::array_t&>().reserve(payload.bytes.size());
  // Unsigned, so that byte 0xFF is listed as 255 and not as -1.
  for (unsigned char byte : payload.bytes) bytes.push_back(byte);
  return out;
}

Result<void> write_download_file(const std::string& path, std::string_view bytes) {
  auto file = ReplacementFile::create(path);
  if (!file) return file.failure();
  // Returning early destroys `file` before it is put in place, which discards the new content.
  if (auto written = file->write(bytes); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  return file->put_in_place();
}

}  // namespace bw::files
