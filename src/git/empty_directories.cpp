#include "git/empty_directories.h"

#include <sys/stat.h>

#include "git/runner.h"

namespace zarn {

Status materialize_empty_directories(const CardWorktree& worktree) {
  struct stat info;
  if (::stat(worktree.path().c_str(), &info) != 0) return {};
  // sort waits for find's whole listing, so no touch can change what find sees as empty; the
  // reverse order handles nested folders before their parents. Pruning every ".git" keeps nested
  // repositories' records (and a submodule's) untouched.
  auto output =
      run_shell_output("sh",
                       {"-c",
                        "find . -name .git -prune -o -type d -empty -print 2>/dev/null | sort -r | "
                        "while IFS= read -r dir; do touch \"${dir}/.gitkeep\"; done"},
                       worktree.path());
  if (!output) return std::move(output).take_error();
  return {};
}

}  // namespace zarn
