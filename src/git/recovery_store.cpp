#include "git/recovery_store.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <system_error>

#include "core/json_nesting.h"
#include "util/data_directory.h"
#include "util/regular_file.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIncomingPrefix = ".incoming-";
constexpr auto kIncomingMaxAge = std::chrono::hours(1);
constexpr size_t kNamePartLimit = 64;

bool is_plain_name(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

uint64_t folder_bytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
       walk.increment(error)) {
    std::error_code ignored;
    if (walk->is_regular_file(ignored)) total += walk->file_size(ignored);
  }
  return total;
}

// The record of a copy folder; a link in the folder's or the record's place, or a record that is
// no file (a FIFO would hold the reader until something writes to it), is no record.
Result<RecoveredWork> read_record(const fs::path& folder) {
  std::error_code kind_error;
  if (!fs::is_directory(fs::symlink_status(folder, kind_error))) {
    return Error{"No record in " + folder.string()};
  }
  auto text = read_regular_file(folder / kRecoveryManifest);
  if (!text) return std::move(text).take_error();
  if (!*text) return Error{"No record in " + folder.string()};
  auto parsed = parse_json_file_text(**text);
  if (!parsed) return Error{"Unreadable record in " + folder.string() + ": " + parsed.error()};
  try {
    RecoveredWork work = parsed->get<RecoveredWork>();
    work.id = folder.filename().string();
    work.path = folder.string();
    work.bytes = folder_bytes(folder);
    return work;
  } catch (const std::exception&) {
    return Error{"Unreadable record in " + folder.string()};
  }
}

// Whether the process that named the incoming folder (".incoming-<pid>-...") has ended.
bool builder_gone(const std::string& name) {
  const auto rest = std::string_view(name).substr(kIncomingPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-') {
    return false;
  }
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A folder whose builder has ended is abandoned at once; any other (an older name without a pid,
// or a pid used again since) once an hour has passed, by the file clock rather than the caller's
// `now`: a folder a crash left has no record to read a time from.
bool abandoned(const fs::path& incoming) {
  if (builder_gone(incoming.filename().string())) return true;
  std::error_code error;
  const auto written = fs::last_write_time(incoming, error);
  return !error && fs::file_time_type::clock::now() - written > kIncomingMaxAge;
}

Result<std::vector<RecoveredWork>> list_under(const fs::path& root) {
  std::vector<RecoveredWork> copies;
  std::error_code error;
  if (!fs::exists(root, error)) return copies;
  fs::directory_iterator entries(root, error);
  if (error) return Error{"Cannot read " + root.string() + ": " + error.message()};
  for (const auto& entry : entries) {
    if (!is_plain_name(entry.path().filename().string())) continue;
    if (auto work = read_record(entry.path())) copies.push_back(std::move(*work));
  }
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
  });
  return copies;
}

}  // namespace

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<fs::path> recovery_root() {
  auto data = data_directory();
  if (!data) return std::move(data).take_error();
  // Absolute, because git and tar run in other folders and are handed paths below it.
  std::error_code error;
  auto root = fs::absolute(*data / "recovery", error);
  if (error) return Error{"Cannot find the recovery folder: " + error.message()};
  return root;
}

std::string recovery_folder_name(const std::string& project_name, const std::string& card_id,
                                 int64_t created_at_ms) {
  const auto plain = [](const std::string& text) {
    std::string name;
    for (char c : text) {
      const bool allowed =
          std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
      name.push_back(allowed ? c : '_');
      if (name.size() == kNamePartLimit) break;
    }
    if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
    return name;
  };
  const std::string project = plain(project_name);
  const std::time_t seconds = static_cast<std::time_t>(created_at_ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return project + "-" + plain(card_id) + "-" + stamp;
}

std::string incoming_folder_pattern() {
  return std::string(kIncomingPrefix) + std::to_string(::getpid()) + "-XXXXXX";
}

Result<fs::path> install_recovery(const fs::path& incoming, const fs::path& root,
                                  const std::string& name) {
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const fs::path target = root / (attempt == 1 ? name : name + "-" + std::to_string(attempt));
    // rename(2) refuses to replace a folder that is not empty, so an existing copy is never lost;
    // an empty one of that name could only be a leftover of our own.
    std::error_code ignored;
    if (fs::exists(target, ignored)) continue;
    if (std::rename(incoming.c_str(), target.c_str()) == 0) return target;
    if (errno != EEXIST && errno != ENOTEMPTY) {
      return Error{"Cannot move the recovery copy into " + target.string() + ": " +
                   std::strerror(errno)};
    }
  }
  return Error{"Too many recovery copies named " + name};
}

Result<std::vector<RecoveredWork>> list_recoveries() {
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  return list_under(*root);
}

Result<RecoveredWork> find_recovery(const std::string& id) {
  const Error missing{"No recovered work named " + id + "."};
  if (!is_plain_name(id)) return missing;
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  auto work = read_record(*root / id);
  if (!work) return missing;
  return work;
}

Status delete_recovery(const std::string& id) {
  auto work = find_recovery(id);
  if (!work) return std::move(work).take_error();
  std::error_code error;
  fs::remove_all(work->path, error);
  if (error) return Error{"Cannot delete " + work->path + ": " + error.message()};
  return {};
}

uint32_t prune_recoveries(const fs::path& root, int64_t now, const PruneLimits& limits) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return 0;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(kIncomingPrefix) && abandoned(entry.path())) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
  auto copies = list_under(root);
  if (!copies) return 0;
  uint32_t removed = 0;
  uint64_t kept_bytes = 0;
  bool kept_any = false;
  bool full = false;  // once one copy does not fit, every older one goes too
  for (const auto& copy : *copies) {
    const bool too_old = now - copy.created_at > limits.max_age.count();
    full = full || (kept_any && kept_bytes + copy.bytes > limits.max_bytes);
    if (too_old || full) {
      std::error_code ignored;
      if (fs::remove_all(copy.path, ignored) > 0) ++removed;
      continue;
    }
    kept_any = true;
    kept_bytes += copy.bytes;
  }
  return removed;
}

void prune_recoveries_now() {
  auto root = recovery_root();
  if (!root) {
    std::cerr << "Zarn: recovery copies not pruned: " << root.error() << '\n';
    return;
  }
  prune_recoveries(*root, now_ms());
}

}  // namespace zarn
