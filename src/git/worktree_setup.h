// Making a new card worktree ready to work in, the way the project asks for it:
//  - the project's ignored local files that match its "copy" patterns (the setting's patterns and
//    the lines of a ".worktreeinclude" file at the repository's top, both in gitignore syntax)
//    come along into the new worktree, so an agent finds the `.env` its build needs;
//  - only the folders the project names are checked out (sparse checkout, cone mode), for
//    repositories where a full checkout is slow.
//
// Files are copied, never linked: an agent that edits a copied `.env` in place must not change
// the project's own. Where the file system can share blocks (reflink), the copy costs no space;
// elsewhere a sparse file stays sparse. A file larger than kLargestCopiedFile stays behind: local
// settings and secrets are small, and a large one would be copied into every worktree.
// A symbolic link comes along only when it points inside the repository; nothing outside the
// repository is ever read or written through one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "util/result.h"

namespace zarn {

struct WorktreeSetup {
  // Patterns (gitignore syntax) of ignored files to copy; ".worktreeinclude" adds its own.
  std::vector<std::string> copy_patterns;
  // Folders (relative to the repository's top) that a new worktree checks out; empty: all.
  std::vector<std::string> sparse_folders;
  // A shell command run in the new worktree before the agent starts; empty: none.
  std::string setup_command;
  // How many worktrees to keep ready for the next starts (git/ready_worktrees.h); 0: none, and
  // those there are go; nothing: the pool is neither used nor touched.
  std::optional<uint32_t> ready_worktrees;
};

// Larger local files are not copied into a new worktree.
inline constexpr uint64_t kLargestCopiedFile = 64ull * 1024 * 1024;

// More ready worktrees than this are not kept, whatever a project asks for.
inline constexpr uint32_t kMostReadyWorktrees = 8;

// The optional arguments of a start that carry the project's worktree settings: "copyPatterns"
// (absent: the defaults below), "sparseFolders", "setupCommand" and "readyWorktrees" (absent:
// none; more than kMostReadyWorktrees: that many), appended to `args`.
std::vector<ArgSpec> with_worktree_setup_args(std::vector<ArgSpec> args);
WorktreeSetup worktree_setup_from(const CommandArgs& args);

// The patterns Zarn uses when a project has set none.
const std::vector<std::string>& default_copy_patterns();

// Relative paths (in git's order) of the repository's untracked, ignored files that match the
// patterns or the repository's ".worktreeinclude".
Result<std::vector<std::string>> list_files_to_copy(const std::string& repository_root,
                                                    const std::vector<std::string>& patterns);

// What happens to a file the worktree has already: kept as it is, or, for a worktree prepared
// ahead, replaced when the project's file has changed since it was copied (another size, a later
// modification time).
enum class ExistingCopies { kKeep, kRefreshChanged };

// Copies those files from the repository into the worktree at the same relative places, creating
// folders as needed. Gives the number of files copied. Fails with "Could not copy <path> into the
// new worktree: <reason>".
Result<size_t> copy_included_files(const std::string& repository_root, const std::string& worktree,
                                   const std::vector<std::string>& patterns,
                                   ExistingCopies existing_copies = ExistingCopies::kKeep);

// copy_included_files for names list_files_to_copy gave earlier; a name whose file has been
// deleted since is skipped.
Result<size_t> copy_listed_files(const std::string& repository_root, const std::string& worktree,
                                 const std::vector<std::string>& names,
                                 ExistingCopies existing_copies);

// Restricts a worktree added with --no-checkout to the folders (cone mode), then checks out its
// head. Folder names reach git after "--end-of-options"; one that leaves the repository ("..",
// an absolute path) is refused with "Not a folder of the repository: <folder>".
Status check_out_sparse(const std::string& worktree, const std::vector<std::string>& folders);

// Prepares a worktree just added for the repository (with --no-checkout when `setup` names sparse
// folders): the sparse checkout, then the local files list_files_to_copy gave for it.
Status prepare_worktree_files(const std::string& repository_root, const std::string& worktree,
                              const WorktreeSetup& setup,
                              const std::vector<std::string>& local_files);

}  // namespace zarn
