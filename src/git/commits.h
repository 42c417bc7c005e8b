// Reading which commit a name stands for: the tip of a branch (the base branch a card starts
// from and is compared with), HEAD, MERGE_HEAD; and, by whether that read succeeds, whether the
// name stands for a commit at all. A name is taken the same way wherever one is read (a start,
// which asks about its branch and base at once in one git process, reads them in worktree.cpp).
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

// The full hash of the commit `revision` names in the repository (or worktree) at `directory`.
// `revision` is taken as a revision only, never as an option. Fails with git's message when it
// names no commit (an unborn HEAD, a missing branch).
Result<std::string> commit_of(const std::string& directory, const std::string& revision);

}  // namespace zarn
