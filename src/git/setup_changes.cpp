/*
 * Records which files a worktree's setup changed against HEAD, and later tells which of them still
 * hold the version setup left. record_setup_changes stages every change into a throwaway copy of
 * the index, lists it against HEAD as git's raw diff, and writes "base\0listing" into the
 * worktree's git folder. untouched_setup_files reads that note back and lists the current staged
 * state against the same base with the same arguments. It keeps the paths whose mode and object
 * still match. give_way_to_merge and the index helpers act on that list, and setup's log is kept
 * beside the note.
 */
#include "git/setup_changes.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "git/commits.h"
#include "git/diff_listing.h"
#include "git/worktree_guard.h"
#include "util/atomic_file.h"
#include "util/private_folder.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Both names are file names inside the worktree's own git folder, next to its index.
constexpr std::string_view kNoteName = "zarn-setup-changes";
constexpr std::string_view kOutputName = "zarn-setup-output";

using Environment = std::vector<std::pair<std::string, std::string>>;

// A file's version as git's raw diff names it: its mode and object ("000000" and zeros when the
// file is not there).
struct Version {
  std::string mode;
  std::string object;

  // Both fields must match, so a mode change alone, such as a file made executable, makes the file
  // no longer setup's.
  bool operator==(const Version&) const = default;
};

// The note: the commit setup ran on, then each file setup changed with the version it left.
struct Note {
  std::string base;
  std::map<std::string, Version> files;
};

std::optional<std::string> own_git_folder(const std::string& worktree) {
  // The link file is tried first; only when that gives nothing is git asked, and its answer is
  // trimmed of the newline rev-parse prints.
  if (auto folder = gitdir_of_link_file(worktree)) return folder;
  auto asked = run_git_raw(worktree, {"rev-parse", "--path-format=absolute", "--git-dir"});
  if (!asked) return std::nullopt;
  return std::string(trim(*asked));
}

// The raw listing a note holds and the changes are compared with.
std::vector<std::string> raw_listing_args(const std::string& base) {
  // --cached compares whatever index GIT_INDEX_FILE names with base. --no-abbrev gives full object
  // names, so a note and a later listing compare exactly. --no-renames keeps a rename as a
  // deletion plus an addition, so each path carries its own version. --end-of-options stops a base
  // that starts with "-" from being read as an option.
  return {"diff",          "--cached",         "--raw", "-z", "--no-renames", "--no-abbrev",
          "--no-ext-diff", "--end-of-options", base,    "--"};
}

// The output of `git diff --raw -z` as the version each listed file has after the change;
// nothing when the output has another shape.
std::optional<std::map<std::string, Version>> parse_raw_listing(std::string_view listing) {
  std::map<std::string, Version> versions;
  size_t position = 0;
  std::string header;
  std::string path;
  // Each entry is a header field followed by a path field; an empty listing yields an empty map,
  // and a header with no path after it rejects the whole listing.
  while (read_nul_field(listing, position, header)) {
    if (!read_nul_field(listing, position, path)) return std::nullopt;
    // ":<old mode> <new mode> <old object> <new object> <status>"
    const std::vector<std::string> fields = split(header, ' ');
    if (fields.size() != 5 || !starts_with(fields[0], ":")) return std::nullopt;
    // From ":100644 100755 aaa bbb M" the file gets mode "100755" and object "bbb", the version
    // after the change; a repeated path keeps its last entry.
    versions[path] = Version{fields[1], fields[3]};
  }
  return versions;
}

std::optional<std::map<std::string, Version>> staged_versions(const std::string& worktree,
                                                              const std::string& base,
                                                              const Environment& index) {
  auto listing = run_git_raw(worktree, raw_listing_args(base), index);
  if (!listing) return std::nullopt;
  return parse_raw_listing(*listing);
}

// "<base commit>\0" and the raw listing of the changes against it.
std::optional<Note> read_note(const std::string& git_folder) {
  std::ifstream file(fs::path(git_folder) / kNoteName, std::ios::binary);
  // A missing note reads as nothing noted, which callers treat as no setup files at all.
  if (!file) return std::nullopt;
  const std::string contents{std::istreambuf_iterator<char>(file), {}};
  size_t position = 0;
  Note note;
  // The note must open with a non-empty base ended by NUL; everything after that NUL is parsed as
  // the listing.
  if (!read_nul_field(contents, position, note.base) || note.base.empty()) return std::nullopt;
  auto files = parse_raw_listing(std::string_view(contents).substr(position));
  if (!files) return std::nullopt;
  note.files = std::move(*files);
  return note;
}

// A copy of the worktree's index, in its git folder, with every change of the worktree staged;
// removed when it goes out of scope.
class StagedScratchIndex {
 public:
  static std::optional<StagedScratchIndex> make(const std::string& worktree,
                                                const std::string& git_folder) {
    // A random suffix keeps two callers on the same worktree from sharing one scratch index;
    // without randomness no scratch is made.
    auto suffix = random_hex(8);
    if (!suffix) return std::nullopt;
    StagedScratchIndex scratch(git_folder + "/zarn-setup-index-" + *suffix);
    std::error_code error;
    const fs::path real_index = fs::path(git_folder) / "index";
    // A copy keeps the stat data of the worktree's index, so unchanged files are not read again.
    if (fs::exists(real_index, error)) {
      fs::copy_file(real_index, scratch.path_, fs::copy_options::overwrite_existing, error);
      if (error) return std::nullopt;
    }
    // GIT_INDEX_FILE points git at the scratch copy, so the worktree's own index is never staged
    // into.
    if (!run_git_raw(worktree, {"add", "--all"}, scratch.environment())) return std::nullopt;
    return scratch;
  }

  // The moved-from object keeps an empty path, so only the last owner's destructor deletes the
  // files.
  StagedScratchIndex(StagedScratchIndex&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagedScratchIndex(const StagedScratchIndex&) = delete;
  StagedScratchIndex& operator=(const StagedScratchIndex&) = delete;
  StagedScratchIndex& operator=(StagedScratchIndex&&) = delete;
  ~StagedScratchIndex() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
    // Git's lock file beside the scratch index is removed too, in case a git run left it behind.
    fs::remove(path_ + ".lock", ignored);
  }

  const std::string& path() const { return path_; }
  Environment environment() const { return {{"GIT_INDEX_FILE", path_}}; }

 private:
  explicit StagedScratchIndex(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

// Only builds the path; whether the index file exists is not checked.
Result<std::string> worktree_index_file(const std::string& worktree) {
  auto folder = own_git_folder(worktree);
  if (!folder) return Error{"Could not find the git folder of " + worktree};
  return *folder + "/index";
}

Status record_setup_changes(const std::string& worktree) {
  const Error failed{"Could not note what the setup changed in " + worktree};
  auto git_folder = own_git_folder(worktree);
  if (!git_folder) return failed;
  const fs::path note_path = fs::path(*git_folder) / kNoteName;
  std::error_code error;
  // Any earlier note goes first, so a run that notes nothing or fails cannot leave an older
  // setup's note behind; a failed removal is ignored.
  fs::remove(note_path, error);
  auto base = commit_of(worktree, "HEAD");
  // An unborn branch has nothing to compare with; the setup's files then count as the agent's.
  if (!base) return {};
  auto scratch = StagedScratchIndex::make(worktree, *git_folder);
  if (!scratch) return failed;
  auto listing = run_git_raw(worktree, raw_listing_args(*base), scratch->environment());
  if (!listing) return failed;
  // Nothing staged against HEAD means no note, which readers treat the same as a note listing no
  // files.
  if (listing->empty()) return {};
  // The base commit, a NUL, then git's raw listing byte for byte, the layout read_note splits at
  // the first NUL.
  return write_file_atomically(note_path, *base + '\0' + *listing);
}

std::vector<std::string> untouched_setup_files(const std::string& worktree,
                                               const std::string& staged_index) {
  auto git_folder = own_git_folder(worktree);
  if (!git_folder) return {};
  const auto note = read_note(*git_folder);
  // Without a note, or with one listing no files, no git run is made.
  if (!note || note->files.empty()) return {};
  // The same base and the same listing arguments as when the note was written, so versions compare
  // one to one.
  const auto now = staged_versions(worktree, note->base, {{"GIT_INDEX_FILE", staged_index}});
  if (!now) return {};
  std::vector<std::string> untouched;
  for (const auto& [path, left] : note->files) {
    // A file the listing leaves out is as it was before setup: changed back since.
    const auto found = now->find(path);
    // Example: setup left lock.json at object X. If the agent rewrites it, the listing shows Y and
    // it drops out. If it is written back to the base's content, it leaves the listing and drops
    // out too.
    if (found != now->end() && found->second == left) untouched.push_back(path);
  }
  return untouched;
}

std::vector<std::string> untouched_setup_files(const std::string& worktree) {
  // Only the link file is consulted here, with no rev-parse fallback; without it the answer is
  // empty.
  auto git_folder = gitdir_of_link_file(worktree);
  if (!git_folder) return {};
  const auto note = read_note(*git_folder);
  if (!note || note->files.empty()) return {};
  auto scratch = StagedScratchIndex::make(worktree, *git_folder);
  if (!scratch) return {};
  // The scratch index lives until this call returns, so its file exists throughout the inner
  // lookup.
  return untouched_setup_files(worktree, scratch->path());
}

Status give_way_to_merge(const std::string& worktree, const std::string& incoming) {
  const std::vector<std::string> untouched = untouched_setup_files(worktree);
  // Nothing setup left is still intact, so the merge needs nothing moved aside.
  if (untouched.empty()) return {};
  const auto fork = fork_point(worktree, incoming);
  // Without a fork point nothing is changed, and the call still succeeds.
  if (!fork) return {};
  const auto changed = run_git_raw(worktree, {"diff", "--name-only", "-z", "--no-renames",
                                              "--end-of-options", *fork, incoming, "--"});
  const auto committed = run_git_raw(worktree, {"ls-tree", "-r", "-z", "--name-only", "HEAD"});
  if (!changed || !committed) return Error{"Could not list the files setup made in " + worktree};
  const std::vector<std::string> changed_files = split_nul_fields(*changed);
  const std::vector<std::string> committed_files = split_nul_fields(*committed);
  const std::set<std::string> incoming_changes(changed_files.begin(), changed_files.end());
  const std::set<std::string> in_head(committed_files.begin(), committed_files.end());
  std::string restored;
  for (const auto& path : untouched) {
    // Only a file that is both still setup's and changed by incoming can stand in the merge's way.
    if (!incoming_changes.contains(path)) continue;
    // HEAD has a version of this file, so it is collected for checkout rather than deleted.
    if (in_head.contains(path)) {
      restored.append(path).push_back('\0');
      continue;
    }
    std::error_code error;
    // HEAD has no version of this file, so it is deleted from disk; an already missing file gives
    // no error here.
    fs::remove(fs::path(worktree) / path, error);
    if (error)
      return Error{"Could not remove " + path + " from " + worktree + ": " + error.message()};
  }
  if (restored.empty()) return {};
  // Paths are passed NUL-separated on standard input, with GIT_LITERAL_PATHSPECS so wildcard
  // characters in names stay literal; checkout from HEAD rewrites both the index entry and the
  // file.
  if (!run_git_raw(worktree, {"checkout", "--pathspec-from-file=-", "--pathspec-file-nul", "HEAD"},
                   {{"GIT_LITERAL_PATHSPECS", "1"}}, restored)) {
    return Error{"Could not put back the files setup changed in " + worktree};
  }
  return {};
}

Status keep_setup_output(const std::string& worktree, std::string_view lines) {
  auto git_folder = own_git_folder(worktree);
  if (!git_folder) return Error{"Could not find the git folder of " + worktree};
  // Written atomically, each call replaces what an earlier run kept.
  return write_file_atomically(fs::path(*git_folder) / kOutputName, lines);
}

std::optional<std::string> kept_setup_output(const std::string& worktree) {
  // Like the one-argument untouched_setup_files, this looks only at the link file.
  auto git_folder = gitdir_of_link_file(worktree);
  if (!git_folder) return std::nullopt;
  std::ifstream file(fs::path(*git_folder) / kOutputName, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(file), {}};
}

Status leave_out_of_index(const std::string& worktree, const std::vector<std::string>& paths,
                          const std::string& revision, const std::string& index_file) {
  // An empty list makes no git run.
  if (paths.empty()) return {};
  std::string listed;
  for (const auto& path : paths) listed.append(path).push_back('\0');
  const Environment environment{{"GIT_INDEX_FILE", index_file}, {"GIT_LITERAL_PATHSPECS", "1"}};
  // reset with pathspecs and a revision changes only index entries, not files on disk, so setup's
  // files stay in the worktree while a commit or patch from this index leaves them out.
  if (!run_git_raw(worktree,
                   {"reset", "-q", "--pathspec-from-file=-", "--pathspec-file-nul", revision},
                   environment, listed)) {
    return Error{"Could not leave the setup's files out of the work of " + worktree};
  }
  return {};
}

}  // namespace zarn
