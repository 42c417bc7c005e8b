/*
 * Keeps each process's prompt files in a locked folder of its own inside the private folder.
 * write_prompt_file takes state_mutex, finds or creates that folder through process_folder, writes
 * a new exclusively created file in it, and only then deletes the card's previous file. The
 * folder's descriptor, kept in process_folders, holds an flock for as long as the entry lives,
 * which is what tells another process's remove_leftover_prompt_files that the folder is still in
 * use. That clean-up removes only folders whose lock it can take without waiting.
 */
#include "agent/prompt_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "util/private_folder.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

constexpr std::string_view kProcessFolderPrefix = "prompts-";
constexpr size_t kRandomNameBytes = 16;

// This process's prompt folder inside one private folder.
struct ProcessFolder {
  std::string path;
  UniqueFd folder;  // the folder itself, opened and locked: a free lock means its owner has ended
};

std::mutex state_mutex;  // guards process_folders and latest_prompt_file
// By private folder: the environment names it, and tests change the environment.
std::map<std::string, ProcessFolder> process_folders;
// Holds full paths; an entry is replaced each time the card gets a new file, so one file per card
// is tracked.
std::map<std::string, std::string, std::less<>> latest_prompt_file;  // by card id

Error system_error() {
  return Error{std::strerror(errno)};
}

// Unlinks every entry of the folder; the folder holds plain files only.
void empty_folder(int folder) {
  // The listing reads through a duplicate because closedir closes the descriptor fdopendir took;
  // the caller's descriptor stays open for unlinkat and keeps its lock.
  const int listing_fd = ::dup(folder);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    (void)::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(listing);
}

void remove_ended_process_folders(const std::string& private_path) {
  DIR* listing = ::opendir(private_path.c_str());
  if (listing == nullptr) return;
  const int parent = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!std::string_view(entry->d_name).starts_with(kProcessFolderPrefix)) continue;
    UniqueFd folder(
        ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) continue;
    // LOCK_NB makes a folder locked by a running process a skip rather than a wait; once taken,
    // the lock is held by this UniqueFd while the folder is emptied and removed.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its process still runs
    empty_folder(folder.get());
    (void)::unlinkat(parent, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(listing);
}

bool still_linked(const UniqueFd& folder) {
  struct stat info;
  // A folder removed by another process's clean-up stays open through the descriptor, but its link
  // count drops to 0, so a count above 0 means it still exists.
  return ::fstat(folder.get(), &info) == 0 && info.st_nlink > 0;
}

// Caller holds state_mutex.
Result<const ProcessFolder*> process_folder() {
  auto private_path = private_folder();
  if (!private_path) return std::move(private_path).take_error();
  auto found = process_folders.find(*private_path);
  // The cached folder is reused only while still linked; otherwise a new one is made and
  // overwrites the map entry, closing the old descriptor.
  if (found != process_folders.end() && still_linked(found->second.folder)) return &found->second;

  for (;;) {
    auto random = random_hex(kRandomNameBytes);
    if (!random) return std::move(random).take_error();
    const std::string path = *private_path + "/" + std::string(kProcessFolderPrefix) + *random;
    // mkdir fails with EEXIST on any name already in use, so nothing placed beforehand is taken
    // over; a collision just draws a new random name.
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return system_error();
    }
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
      // ENOENT means the new folder vanished between mkdir and open, so another name is tried.
      if (errno == ENOENT) continue;
      return system_error();
    }
    // A blocking lock: if another process's clean-up holds the new folder, this waits until that
    // clean-up lets go.
    if (::flock(folder.get(), LOCK_EX) != 0) return system_error();
    // Another process's clean-up may have taken the folder between mkdir and flock, holding the
    // lock meanwhile; then the folder is gone and a new one is needed.
    if (!still_linked(folder)) continue;
    ProcessFolder& kept = process_folders[*private_path];
    kept = ProcessFolder{path, std::move(folder)};
    return &kept;
  }
}

Status write_all(int file, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(file, text.data(), text.size());
    // EINTR retries the same write; a short write loops with the rest of the text.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return system_error();
    text.remove_prefix(static_cast<size_t>(wrote));
  }
  return {};
}

}  // namespace

Result<std::string> write_prompt_file(std::string_view card_id, std::string_view prompt) {
  std::lock_guard lock(state_mutex);
  auto folder = process_folder();
  if (!folder) return std::move(folder).take_error();
  auto random = random_hex(kRandomNameBytes);
  if (!random) return std::move(random).take_error();
  // Card "c1" gives a name like zarn-prompt-c1-<32 hex digits>.txt, since 16 random bytes become
  // 32 hex digits.
  const std::string name = "zarn-prompt-" + std::string(card_id) + "-" + *random + ".txt";
  const int folder_fd = (*folder)->folder.get();

  UniqueFd file(::openat(folder_fd, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return system_error();
  Status written = write_all(file.get(), prompt);
  // A failed close counts as a failed write, and either way the partial file is unlinked before
  // the error is returned.
  if (written && ::close(file.release()) != 0) written = system_error();
  if (!written) {
    (void)::unlinkat(folder_fd, name.c_str(), 0);
    return std::move(written).take_error();
  }

  const std::string path = (*folder)->path + "/" + name;
  auto previous = latest_prompt_file.find(card_id);
  if (previous != latest_prompt_file.end()) {
    (void)::unlink(previous->second.c_str());
    previous->second = path;
  } else {
    latest_prompt_file.emplace(std::string(card_id), path);
  }
  return path;
}

void remove_leftover_prompt_files() {
  std::lock_guard lock(state_mutex);
  struct stat info;
  // A private folder that does not exist yet ends the clean-up here, before private_folder() is
  // asked for it.
  if (::lstat(private_folder_path().c_str(), &info) != 0) return;  // nothing was ever left
  auto private_path = private_folder();
  if (private_path) remove_ended_process_folders(*private_path);
}

}  // namespace zarn
