/*
 * Implements whole-file replacement and the cleanup of its leftovers. write_file_atomically writes
 * into a mkostemp temporary beside the target and holds an exclusive flock on it until the rename.
 * remove_interrupted_writes deletes only temporaries whose names fit the pattern and whose lock it
 * can take at once, so the flock is the signal shared by the two. is_plain_json_file_name also
 * decides which leftovers are recognised.
 */
#include "util/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "util/unique_fd.h"

namespace zarn {
namespace {

std::string system_error_text() {
  return std::strerror(errno);
}

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The temporary name write_file_atomically gives a file: "." + name + "." + six letters or
// digits from mkostemp.
constexpr size_t kTemporarySuffixLength = 7;

// Example: in ".cards.json.a1B2c3" the last 7 characters ".a1B2c3" are a dot and six letters or
// digits, and the middle "cards.json" passes is_plain_json_file_name, so the name counts as a
// leftover.
bool is_interrupted_write_name(std::string_view name) {
  if (name.size() < 1 + kTemporarySuffixLength || name.front() != '.') return false;
  const auto suffix = name.substr(name.size() - kTemporarySuffixLength);
  if (suffix.front() != '.') return false;
  for (char c : suffix.substr(1)) {
    if (!is_ascii_letter_or_digit(c)) return false;
  }
  return is_plain_json_file_name(name.substr(1, name.size() - 1 - kTemporarySuffixLength));
}

// write may take fewer bytes than asked; the loop continues from the rest and retries on EINTR.
Status write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error{system_error_text()};
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

bool is_plain_json_file_name(std::string_view name) {
  // Six is the shortest name with one character before ".json", such as "a.json".
  if (name.size() < 6 || name.size() > 128 || name.front() == '.') return false;
  if (!name.ends_with(".json")) return false;
  for (char c : name) {
    if (!is_ascii_letter_or_digit(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             Durability durability) {
  const auto folder = path.parent_path();
  std::error_code ignored;
  // A failure here is ignored; mkostemp then fails and reports the error.
  std::filesystem::create_directories(folder, ignored);
  // mkostemp replaces the six Xs in place, so temporary afterwards holds the real name that unlink
  // and rename use.
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) {
    return Error{"Failed to save " + path.string() + ": " + system_error_text()};
  }
  auto fail = [&](std::string reason) -> Status {
    ::unlink(temporary.c_str());
    return Error{"Failed to save " + path.string() + ": " + reason};
  };
  // Held until the rename, so that remove_interrupted_writes leaves a write in progress alone.
  if (::flock(file.get(), LOCK_EX) != 0) return fail(system_error_text());
  if (::fchmod(file.get(), 0600) != 0) return fail(system_error_text());
  if (auto written = write_all(file.get(), contents); !written) return fail(written.error());
  const bool synced = durability == Durability::kSynced;
  // The fsync comes before the rename, so the new name never points at data that is only in the
  // cache.
  if (synced && ::fsync(file.get()) != 0) return fail(system_error_text());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(system_error_text());
  // Closing only after the rename means the lock is released once the temporary name no longer
  // exists.
  file.reset();
  if (!synced) return {};
  // The rename is durable only once the folder itself reaches the disk.
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened or synced is not reported; the file is already in place.
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

int remove_interrupted_writes(const std::filesystem::path& directory) {
  // glibc opens the listing close-on-exec.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return 0;
  const int folder = ::dirfd(listing.get());
  int removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_interrupted_write_name(entry->d_name)) continue;
    UniqueFd leftover(
        ::openat(folder, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    // O_NOFOLLOW and the S_ISREG check skip symlinks and anything that is not a regular file;
    // O_NONBLOCK keeps open from waiting on a FIFO.
    if (!leftover.valid() || ::fstat(leftover.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the writer.
    if (::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a write in progress
    if (::unlinkat(folder, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace zarn
