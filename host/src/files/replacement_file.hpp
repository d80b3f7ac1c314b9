#pragma once
// New content for a file the user chose, put in its place only once it is complete and on
// disk. Until then the old file stays whole: a full disk, a failed write or a power cut
// cannot leave it empty or half written. The content is written to a file without a name
// (O_TMPFILE) in the target's folder, so a writer killed half-way leaves nothing there; it is
// given a short-lived name only to be renamed over the target. Where the file system cannot
// make unnamed files, a named ".brushwell-save-*.part" file takes its place, and those a
// killed writer left are swept by the next save into the same folder.
//
// Paths are the file system's bytes, which need not be UTF-8. One writer at a time: the
// object may move between threads, but is never used from two at once.
#include <chrono>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/result.hpp"

namespace bw::files {

inline constexpr const char kSaveLeftoverPrefix[] = ".brushwell-save-";
inline constexpr const char kSaveLeftoverSuffix[] = ".part";
// A live writer touches its file at least this often (a byte run waits at most
// kByteRunIdleLimit for a chunk); an older leftover has no writer any more.
inline constexpr std::chrono::minutes kSaveLeftoverAge{10};

class ReplacementFile {
 public:
  enum class Staging {
    // An unnamed file where the file system makes one, else a named one.
    unnamed_first,
    // Always a named file (how file systems without O_TMPFILE behave).
    named,
  };

  // Starts the replacement of `target` (a symbolic link is followed: the file it names is
  // replaced). The new file gets the old one's permission bits, or the usual ones for a new
  // file. Fails with the system error text when the folder cannot be opened or written.
  static Result<ReplacementFile> create(const std::string& target, Staging staging = Staging::unnamed_first);
  // Starts a new file in `folder` that never replaces one: once complete it takes `name`, or
  // when that is taken the first free of "name (2).ext", "name (3).ext"… (numbered_save_name).
  // The name is claimed when the file is put in place, by a link or rename that fails on a
  // taken name, so a file that appears meanwhile is not overwritten either.
  static Result<ReplacementFile> create_new(const std::string& folder, const std::string& name,
                                            Staging staging = Staging::unnamed_first);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Anything not committed is removed.
  ~ReplacementFile();

  Result<void> write(std::string_view bytes);
  // Puts the content on disk; then `put_in_place` moves it over the target and makes the
  // move itself durable. Split so a caller can still give up between the two. A new file
  // (create_new) protects nothing old, and both steps leave it to the system's write-back.
  Result<void> sync();
  Result<void> put_in_place();

  // Whether a named file sits in the folder while the content is written.
  bool named_while_written() const { return !unnamed_; }
  // The file's name in its folder: for a new file, the one it got once in place.
  const std::string& name() const { return name_; }

 private:
  ReplacementFile() = default;
  void abandon();
  static Result<ReplacementFile> start(const std::string& folder, std::string name, bool replaces, Staging staging);
  // Gives the unnamed file its short-lived staging name.
  Result<void> name_staged();
  // Links or renames the staged file to the first free numbered name.
  Result<void> claim_free_name();

  int folder_fd_ = -1;
  int fd_ = -1;
  std::string name_;
  // The staged file's name in the folder; empty while it has none.
  std::string staged_;
  bool unnamed_ = false;
  bool replaces_ = true;
};

// Removes the leftovers of killed writers from the folder open as `folder_fd`: named staging
// files untouched for kSaveLeftoverAge. Best effort; nothing else is touched.
void sweep_save_leftovers(int folder_fd);

}  // namespace bw::files
