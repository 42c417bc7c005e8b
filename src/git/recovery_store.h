// The recovery copies on disk: one folder per event under <data directory>/recovery, named
// "<project>-<card id>-<UTC time>" ("app-42-20261216T183302Z", "-2", "-3", ... when one second
// holds two events). Each folder holds "recovery.json" (the record below), a README and the
// saved pieces: "changes.patch", "ignored-files.tar", "files.tar", "commits.bundle".
//
// A copy is built in a hidden ".incoming-<pid>-*" folder beside the others and renamed into
// place, so a listing never sees half a copy; incoming folders that a crash or a kill left behind
// are removed by pruning (which runs at every start of the core). Copies leave by the user's
// Delete, or by pruning: older than 30 days, or beyond 2 GiB in all (the oldest go first; the
// newest copy stays even when it alone is larger).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

inline constexpr std::string_view kRecoveryManifest = "recovery.json";
inline constexpr std::string_view kChangesPatch = "changes.patch";
inline constexpr std::string_view kIgnoredArchive = "ignored-files.tar";
inline constexpr std::string_view kFilesArchive = "files.tar";
inline constexpr std::string_view kCommitsBundle = "commits.bundle";

// One recovery copy, as recovery.json holds it and list_recoveries answers it.
struct RecoveredWork {
  std::string id;            // the folder's name
  std::string path;          // the folder
  std::string project_name;  // the repository folder's name
  std::string project_path;  // the repository's top folder when the copy was made
  std::string card_id;
  std::optional<std::string> card_title;  // as the page named the card; older copies have none
  std::optional<std::string> branch;
  std::string worktree_path;        // the folder the work was in
  std::string reason;               // what removed it: "discard", "merge", "stale clean-up", ...
  int64_t created_at = 0;           // milliseconds since the epoch
  std::optional<std::string> head;  // the commit changes.patch applies to
  std::optional<std::string> bundle_ref;  // the ref of commits.bundle that holds `head`
  bool has_changes = false;               // changes.patch
  bool has_ignored_files = false;         // ignored-files.tar
  bool has_files = false;                 // files.tar: the folder was no worktree
  uint32_t commit_count = 0;              // commits in commits.bundle
  uint64_t bytes = 0;                     // size on disk of the folder
};

template <>
struct RecordFields<RecoveredWork> {
  using R = RecoveredWork;
  static constexpr auto fields = std::tuple{Field{"id", &R::id},
                                            Field{"path", &R::path},
                                            Field{"projectName", &R::project_name},
                                            Field{"projectPath", &R::project_path},
                                            Field{"cardId", &R::card_id},
                                            OmittedWhenEmpty{"cardTitle", &R::card_title},
                                            Field{"branch", &R::branch},
                                            Field{"worktreePath", &R::worktree_path},
                                            Field{"reason", &R::reason},
                                            Field{"createdAt", &R::created_at},
                                            Field{"head", &R::head},
                                            Field{"bundleRef", &R::bundle_ref},
                                            Field{"hasChanges", &R::has_changes},
                                            Field{"hasIgnoredFiles", &R::has_ignored_files},
                                            Field{"hasFiles", &R::has_files},
                                            Field{"commitCount", &R::commit_count},
                                            Field{"bytes", &R::bytes}};
};

struct PruneLimits {
  std::chrono::milliseconds max_age = std::chrono::hours(24 * 30);
  uint64_t max_bytes = 2ull * 1024 * 1024 * 1024;
};

// <data directory>/recovery (not created).
Result<std::filesystem::path> recovery_root();

// "<project>-<card>-<YYYYMMDDTHHMMSSZ>"; in the project's name and the card id, characters other
// than letters, digits, ".", "_" and "-" become "_", and each is cut to 64 characters.
std::string recovery_folder_name(const std::string& project_name, const std::string& card_id,
                                 int64_t created_at_ms);

// The mkdtemp pattern of this process's incoming folders: ".incoming-<pid>-XXXXXX".
std::string incoming_folder_pattern();

// Moves a finished incoming folder into place under the first free name of `name`, `name-2`, ...
Result<std::filesystem::path> install_recovery(const std::filesystem::path& incoming,
                                               const std::filesystem::path& root,
                                               const std::string& name);

// Every copy under the root, newest first; folders without a readable record are skipped. No
// root yet means no copies.
Result<std::vector<RecoveredWork>> list_recoveries();

// The copy of that id ("No recovered work named <id>." when there is none, or the id is no plain
// folder name).
Result<RecoveredWork> find_recovery(const std::string& id);

Status delete_recovery(const std::string& id);

// Removes the copies past the limits, incoming folders of processes that have ended and any
// incoming folder older than an hour; answers how many copies went. Failures to remove are skipped:
// pruning is housekeeping.
uint32_t prune_recoveries(const std::filesystem::path& root, int64_t now_ms,
                          const PruneLimits& limits = {});

// prune_recoveries of the data directory's root now, reporting problems on standard error.
void prune_recoveries_now();

int64_t now_ms();

}  // namespace zarn
