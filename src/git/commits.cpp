/*
 * Resolves a revision to the full hash of the commit it names by running git rev-parse on it with
 * ^{commit}, returning git's trimmed output or its error.
 */
#include "git/commits.h"

#include "git/runner.h"
#include "util/text.h"

namespace zarn {

Result<std::string> commit_of(const std::string& directory, const std::string& revision) {
  auto commit =
      run_git(directory, {"rev-parse", "--verify", "--end-of-options", revision + "^{commit}"});
  if (!commit) return std::move(commit).take_error();
  return std::string(trim(*commit));
}

}  // namespace zarn
