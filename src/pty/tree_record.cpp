/*
 * Keeps a file for each running process that lists the roots of the process trees it holds, and on
 * a later start uses the files of owners that are gone to end what they left. record_live_tree and
 * forget_live_tree update one mutex-guarded map in a function-local LiveTrees, and each change
 * rewrites the whole file through a temporary file and a rename. end_trees_left_behind reads the
 * folder's trees- files and skips any whose owner still runs, judged by pid and start time. It
 * ends recorded roots that still run and that process_is_ours accepts, ends what stays in the
 * session of roots that are gone, and removes each file it handled.
 */
#include "pty/tree_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/private_folder.h"
#include "util/process_tree.h"
#include "util/regular_file.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr std::string_view kRecordPrefix = "trees-";

struct Identity {
  pid_t pid = 0;
  uint64_t start_time = 0;
};

// Example: pid 4312 started at 98765 gives "trees-4312-98765", which parse_identity splits back at
// the '-'.
std::string record_name(Identity owner) {
  return std::string(kRecordPrefix) + std::to_string(owner.pid) + "-" +
         std::to_string(owner.start_time);
}

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks matter: "12x" parses 12 but fails because text remains, and an empty field fails
  // with an error.
  return error == std::errc() && end == text.data() + text.size();
}

// "<pid>-<start time>" (a record's name after its prefix) or "<pid> <start time>" (a line).
std::optional<Identity> parse_identity(std::string_view text, char separator) {
  const size_t split = text.find(separator);
  if (split == std::string_view::npos) return std::nullopt;
  Identity identity;
  // A line "-5 7" parses pid -5, which the pid <= 0 test rejects; the start time is unsigned and
  // so never negative.
  if (!parse_number(text.substr(0, split), identity.pid) ||
      !parse_number(text.substr(split + 1), identity.start_time) || identity.pid <= 0) {
    return std::nullopt;
  }
  return identity;
}

bool is_running(Identity process) {
  // A start time of 0 never counts as running, so an entry recorded with 0 can never match a live
  // process.
  return process.start_time != 0 && process_start_time(process.pid) == process.start_time;
}

// Writes the whole text to a fresh temporary file beside `path` and renames it over `path`, so a
// reader sees the old record or the new one, never half of one.
void replace_file(const std::string& path, const std::string& text) {
  // A leftover .tmp is unlinked first because O_EXCL would make open fail on it; O_NOFOLLOW
  // refuses a symbolic link at that name.
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
    // An error or a zero-byte write ends the loop; the short file is then unlinked below and the
    // old record stays.
    if (wrote <= 0) break;
    written += static_cast<size_t>(wrote);
  }
  ::close(fd);
  if (written != text.size() || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

class LiveTrees {
 public:
  void add(pid_t root) {
    // The start time is read before taking the lock; adding a pid already present replaces its
    // start time.
    const uint64_t start_time = process_start_time(root);
    std::lock_guard lock(mutex_);
    live_[root] = start_time;
    save();
  }

  void remove(pid_t root) {
    std::lock_guard lock(mutex_);
    // Removing a pid that is not in the map writes nothing.
    if (live_.erase(root) > 0) save();
  }

 private:
  // Called with mutex_ held. The folder is checked again every time: it may have been removed or
  // opened up since.
  void save() {
    auto folder = private_folder();
    if (!folder) return;
    const std::string file = *folder + "/" + record_name({::getpid(), own_start_time_});
    // With no live tree the file is removed rather than left empty.
    if (live_.empty()) {
      ::unlink(file.c_str());
      return;
    }
    std::string text;
    for (const auto& [pid, start_time] : live_) {
      text += std::to_string(pid) + " " + std::to_string(start_time) + "\n";
    }
    replace_file(file, text);
  }

  // Read once when the single LiveTrees is built, and used to name this process's file on every
  // save.
  const uint64_t own_start_time_ = process_start_time(::getpid());
  std::mutex mutex_;  // guards live_ and the record file itself
  std::map<pid_t, uint64_t> live_;
};

LiveTrees& live_trees() {
  // Built on first use; a function-local static is initialized once, even when the first calls
  // come from several threads at the same time.
  static LiveTrees trees;
  return trees;
}

std::vector<std::string> record_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    // This also matches names ending in .tmp, which the loop below only unlinks.
    if (name.starts_with(kRecordPrefix)) names.emplace_back(name);
  }
  ::closedir(directory);
  return names;
}

}  // namespace

void record_live_tree(pid_t root) {
  live_trees().add(root);
}

void forget_live_tree(pid_t root) {
  live_trees().remove(root);
}

int end_trees_left_behind() {
  auto folder = private_folder();
  if (!folder) return 0;
  int ended = 0;
  for (const std::string& name : record_names(*folder)) {
    std::string_view owner_text = std::string_view(name).substr(kRecordPrefix.size());
    const bool temporary = owner_text.ends_with(".tmp");
    // Example: "trees-4312-98765.tmp" leaves "4312-98765" with temporary set.
    if (temporary) owner_text.remove_suffix(4);
    const auto owner = parse_identity(owner_text, '-');
    // An unparsable name or an owner that still runs keeps its file untouched.
    if (!owner || is_running(*owner)) continue;
    const std::string path = *folder + "/" + name;
    if (!temporary) {
      auto read = read_regular_file(path);
      // A file that cannot be read counts as empty: nothing is ended, but the file is still
      // unlinked.
      const std::string text = read && *read ? std::move(**read) : std::string();
      for (const std::string& line : split(text, '\n')) {
        const auto root = parse_identity(line, ' ');
        if (!root) continue;
        if (is_running(*root)) {
          // A running root that process_is_ours rejects is skipped, and a pid with a different
          // nonzero start time matches neither branch, so a reused pid is left alone.
          if (!process_is_ours(root->pid)) continue;
          end_process_tree(root->pid, true);
          ++ended;
        } else if (process_start_time(root->pid) == 0 && end_session_remains(root->pid) > 0) {
          // The keeper itself is gone too; what stayed in its session is still the card's.
          ++ended;
        }
      }
    }
    ::unlink(path.c_str());
  }
  // Counts both the trees ended and the gone roots whose session still had processes to end.
  return ended;
}

}  // namespace zarn
