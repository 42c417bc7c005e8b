/*
 * Builds a recovery copy of a card's work before it is removed. save fills in a RecoveredWork
 * record and creates a fresh ".incoming-" folder under the recovery root. copy_folder then writes
 * a patch and a tar of ignored files for a worktree, or a tar of every file for a plain folder.
 * Unmerged commits are bundled, the manifest and README are written, and install_recovery renames
 * the folder into place, followed by pruning. IncomingFolder removes whatever was built unless
 * installed() has been called, so each early error return leaves no half-built copy behind.
 */
#include "git/recovery_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "git/commits.h"
#include "git/file_archive.h"
#include "git/recovery_readme.h"
#include "git/recovery_store.h"
#include "git/repository.h"
#include "git/unmerged_commits.h"
#include "git/worktree.h"
#include "git/worktree_changes.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The folder a copy is built in; removed with everything in it unless it was moved into place.
class IncomingFolder {
 public:
  // The root is created with its parents and limited to its owner. mkdtemp rewrites the trailing
  // XXXXXX in place, which is why the string's buffer is passed. The pattern carries this
  // process's pid, which lets pruning recognise abandoned folders.
  static Result<IncomingFolder> create(const fs::path& root) {
    std::error_code error;
    fs::create_directories(root, error);
    if (error) return Error{"Cannot create " + root.string() + ": " + error.message()};
    ::chmod(root.c_str(), 0700);
    std::string pattern = (root / incoming_folder_pattern()).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Error{"Cannot create a folder in " + root.string() + ": " + std::strerror(errno)};
    }
    return IncomingFolder(pattern);
  }
  // The moved-from object's path is cleared so its destructor leaves the folder alone. Copying is
  // deleted so that one owner alone ever removes it.
  IncomingFolder(IncomingFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  IncomingFolder(const IncomingFolder&) = delete;
  ~IncomingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }
  // Call only after the folder has been renamed into place; from then on the destructor no longer
  // removes it.
  void installed() { path_.clear(); }

 private:
  explicit IncomingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Status write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  // The stream is checked after close, so a failure while flushing the data is caught too.
  if (!file) return Error{"Cannot write " + path};
  return {};
}

bool something_at(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling link still counts as something there.
  return ::lstat(path.c_str(), &info) == 0;
}

// Whether two files hold the same: both regular files of the same bytes, or both links to the
// same target.
bool same_file(const std::string& one, const std::string& other) {
  struct stat a;
  struct stat b;
  // lstat compares links as links: two links are equal when they name the same target, and the
  // files they point at are never read.
  if (::lstat(one.c_str(), &a) != 0 || ::lstat(other.c_str(), &b) != 0) return false;
  if (S_ISLNK(a.st_mode) && S_ISLNK(b.st_mode)) {
    std::error_code error;
    const auto target = fs::read_symlink(one, error);
    return !error && target == fs::read_symlink(other, error) && !error;
  }
  // Different sizes end the check without reading anything. For example, files of 100 and 101
  // bytes are unequal at once.
  if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size) return false;
  std::ifstream first(one, std::ios::binary);
  std::ifstream second(other, std::ios::binary);
  std::vector<char> left(64 * 1024);
  std::vector<char> right(left.size());
  // The files are read in 64 KiB chunks. Two equal 100 KiB files give chunks of 65536 and then
  // 36864 bytes, after which both streams reach eof together and the result is true.
  while (first && second) {
    first.read(left.data(), static_cast<std::streamsize>(left.size()));
    second.read(right.data(), static_cast<std::streamsize>(right.size()));
    if (first.gcount() != second.gcount() ||
        !std::equal(left.begin(), left.begin() + first.gcount(), right.begin())) {
      return false;
    }
  }
  return first.eof() && second.eof();
}

// The ignored files a restore would not find as they are in the project folder: a `.env` copied
// into the worktree and left unchanged is the project's own, not the card's work.
std::vector<std::string> differing_from_project(const std::string& worktree,
                                                const std::string& project,
                                                std::vector<std::string> files) {
  // A file the project lacks fails lstat and is kept, as is one that differs. Only identical
  // copies are dropped.
  std::erase_if(files, [&](const std::string& file) {
    return same_file(worktree + "/" + file, project + "/" + file);
  });
  return files;
}

// Saves the worktree's patch and ignored files, or a plain folder's files; fills in the record.
Status copy_folder(const std::string& folder, const std::string& repository, bool is_worktree,
                   const IncomingFolder& incoming, RecoveredWork& record, ArchivePlan& archived) {
  std::vector<std::string> candidates;
  // This stays empty for a worktree, which has its own git. A plain folder has none, so git is
  // pointed at the repository's common git folder with the folder as its work tree.
  std::vector<std::string> git_location;
  if (is_worktree) {
    auto changes =
        write_changes_patch(folder, incoming.file(kChangesPatch), incoming.file("scratch-index"));
    if (!changes) return std::move(changes).take_error();
    record.has_changes = *changes;
    auto ignored = ignored_files(folder);
    if (!ignored) return std::move(ignored).take_error();
    candidates = differing_from_project(folder, repository, std::move(*ignored));
  } else {
    auto files = files_below(folder);
    if (!files) return std::move(files).take_error();
    candidates = std::move(*files);
    auto git_dir = get_git_common_dir(repository);
    if (!git_dir) return std::move(git_dir).take_error();
    git_location = {"--git-dir=" + *git_dir, "--work-tree=" + folder};
  }
  auto skipped = rebuildable_folders(folder, candidates, git_location);
  if (!skipped) return std::move(skipped).take_error();
  archived = plan_archive(folder, candidates, *skipped);
  // Nothing to archive leaves has_ignored_files and has_files false, and writes no tar.
  if (archived.files.empty()) return {};
  // The free space where the copy is built is checked before tar runs.
  auto free_bytes = free_bytes_at(incoming.path().string());
  if (!free_bytes) return std::move(free_bytes).take_error();
  if (auto room = check_archive_room(archived, *free_bytes); !room) return room;
  const auto archive = is_worktree ? kIgnoredArchive : kFilesArchive;
  if (auto created = create_tar(folder, archived.files, incoming.file(archive)); !created) {
    return created;
  }
  (is_worktree ? record.has_ignored_files : record.has_files) = true;
  return {};
}

Result<std::optional<std::string>> save(const WorkToRemove& work) {
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  auto repository = get_git_root(work.project);
  if (!repository) return std::move(repository).take_error();

  RecoveredWork record;
  record.project_path = *repository;
  record.project_name = fs::path(*repository).filename().string();
  record.card_id = work.card_id;
  record.card_title = work.card_title;
  record.branch = work.branch;
  record.worktree_path = work.worktree.value_or("");
  record.reason = work.reason;
  // created_at names the copy's folder and gives the age that pruning goes by.
  record.created_at = now_ms();

  // Created before anything is written, so every file lands inside it and an error return removes
  // them all.
  auto incoming = IncomingFolder::create(*root);
  if (!incoming) return std::move(incoming).take_error();

  // With no folder at the path, only commits are looked for. A folder that is not the top of a
  // worktree is archived whole.
  const bool folder_exists = work.worktree && something_at(*work.worktree);
  const bool is_worktree = folder_exists && is_worktree_top(*work.worktree);
  ArchivePlan archived;
  if (folder_exists) {
    if (auto copied =
            copy_folder(*work.worktree, *repository, is_worktree, *incoming, record, archived);
        !copied) {
      return std::move(copied).take_error();
    }
  }

  // For a worktree the commit search runs inside it, so its HEAD is included; otherwise it runs in
  // the repository.
  const std::string git_folder = is_worktree ? *work.worktree : *repository;
  if (is_worktree) record.head = worktree_head(*work.worktree);
  auto unmerged = find_unmerged_commits(git_folder, work.branch, is_worktree);
  if (!unmerged) return std::move(unmerged).take_error();
  if (unmerged->count > 0) {
    if (auto bundled = write_bundle(git_folder, *unmerged, incoming->file(kCommitsBundle));
        !bundled) {
      return std::move(bundled).take_error();
    }
    record.commit_count = unmerged->count;
    record.bundle_ref = unmerged->tips.back();  // HEAD when the worktree has one: the patch's base
    // Without a worktree HEAD, the record takes the commit of the bundled tip, so it still names a
    // commit.
    if (!record.head) {
      auto tip = commit_of(git_folder, *record.bundle_ref);
      if (tip) record.head = std::move(*tip);
    }
  }

  // When nothing would be lost, an empty answer is returned, and the destructor removes the
  // incoming folder.
  if (!record.has_changes && !record.has_ignored_files && !record.has_files &&
      record.commit_count == 0) {
    return std::optional<std::string>{};
  }

  // The manifest is written once the flags are final. It is also what the store reads to list the
  // copy at all.
  if (auto written = write_text(incoming->file(kRecoveryManifest), Json(record).dump(2) + "\n");
      !written) {
    return std::move(written).take_error();
  }
  if (auto written = write_text(incoming->file("README.txt"), recovery_readme(record, archived));
      !written) {
    return std::move(written).take_error();
  }
  // The rename moves the finished folder into place in one step. Until then its name starts with a
  // dot, and listing skips it.
  auto installed = install_recovery(
      incoming->path(), *root,
      recovery_folder_name(record.project_name, record.card_id, record.created_at));
  if (!installed) return std::move(installed).take_error();
  incoming->installed();
  // Each new copy is followed by a pruning pass that removes abandoned incoming folders and copies
  // over the age or size limits.
  prune_recoveries(*root, now_ms());
  return std::optional<std::string>(installed->string());
}

std::string card_id_for_recovery(const std::optional<std::string>& branch,
                                 const std::optional<std::string>& worktree) {
  // The branch's card id comes first. Failing that, the folder's last component is used: "/x/c7"
  // gives "c7". With neither, the name is "work".
  if (branch) {
    if (auto card_id = card_id_from_branch(*branch); card_id && !card_id->empty()) return *card_id;
  }
  if (worktree) {
    const auto name = fs::path(*worktree).filename().string();
    if (!name.empty()) return name;
  }
  return "work";
}

}  // namespace

Result<std::optional<std::string>> save_recovery_copy(const WorkToRemove& work) {
  auto saved = save(work);
  // Success, including the empty answer for nothing lost, passes through unchanged; only errors
  // are reworded.
  if (saved) return saved;
  const std::string what = work.worktree ? *work.worktree : "branch " + work.branch.value_or("");
  return Error{"Could not save a recovery copy of " + what +
               ", so it was left in place: " + saved.error()};
}

Result<std::optional<std::string>> save_card_work(const std::string& project,
                                                  const std::optional<std::string>& worktree,
                                                  const std::optional<std::string>& branch,
                                                  const std::string& reason,
                                                  const std::optional<std::string>& card_title) {
  // Brace order follows WorkToRemove's fields: project, card_id, card_title, worktree, branch,
  // reason.
  return save_recovery_copy(
      {project, card_id_for_recovery(branch, worktree), card_title, worktree, branch, reason});
}

Status save_before_removal(const std::string& project, const std::optional<std::string>& worktree,
                           const std::optional<std::string>& branch, const std::string& reason) {
  auto saved = save_card_work(project, worktree, branch, reason, std::nullopt);
  if (!saved) return std::move(saved).take_error();
  return {};
}

}  // namespace zarn
