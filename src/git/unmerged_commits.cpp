/*
 * Finds the commits reachable only from a branch about to be deleted and/or from HEAD, counts
 * them, and writes them to a bundle. find_unmerged_commits fills the tips and exclusions, and
 * write_bundle reuses them, so the bundle is built from the same revision list that was counted.
 */
#include "git/unmerged_commits.h"

#include <charconv>

#include "git/commits.h"
#include "git/tool_run.h"
#include "util/text.h"

namespace zarn {
namespace {

// Gives one revision per line for --stdin: tips as they are, and every other commit with "^" so
// that all it reaches is left out.
std::string revision_list(const UnmergedCommits& commits) {
  std::string list;
  for (const auto& tip : commits.tips) list += tip + "\n";
  for (const auto& commit : commits.excluded) list += "^" + commit + "\n";
  return list;
}

}  // namespace

Result<UnmergedCommits> find_unmerged_commits(const std::string& directory,
                                              const std::optional<std::string>& deleted_branch,
                                              bool include_head) {
  UnmergedCommits commits;
  std::optional<std::string> deleted_ref;
  if (deleted_branch) {
    const std::string ref = "refs/heads/" + *deleted_branch;
    // A branch that does not resolve adds no tip.
    if (commit_of(directory, ref)) {
      commits.tips.push_back(ref);
      deleted_ref = ref;
    }
  }
  if (include_head && commit_of(directory, "HEAD")) {
    commits.tips.push_back("HEAD");
  }
  // With no tips nothing is at risk: count stays 0 and git is not run.
  if (commits.tips.empty()) return commits;

  auto refs = run_git_raw(directory, {"for-each-ref", "--format=%(refname) %(objectname)",
                                      "refs/heads", "refs/remotes", "refs/tags"});
  if (!refs) return std::move(refs).take_error();
  for (const auto& line : split(*refs, '\n')) {
    // Splits at the last space, since the format puts the object name last.
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    // The deleted branch must not exclude itself, or every one of its commits would drop out and
    // the count would be 0.
    if (deleted_ref && line.substr(0, space) == *deleted_ref) continue;
    commits.excluded.push_back(line.substr(space + 1));
  }
  auto counted = run_git_raw(directory, {"rev-list", "--count", "--stdin"}, revision_list(commits));
  if (!counted) return std::move(counted).take_error();
  const auto number = trim(*counted);
  // The whole trimmed answer must be a number that fits the count, or the call fails.
  if (std::from_chars(number.data(), number.data() + number.size(), commits.count).ec !=
      std::errc()) {
    return Error{"Unexpected answer of git rev-list: " + std::string(number)};
  }
  return commits;
}

Status write_bundle(const std::string& directory, const UnmergedCommits& commits,
                    const std::string& bundle_file) {
  auto bundled = run_git_raw(directory, {"bundle", "create", "-q", bundle_file, "--stdin"},
                             revision_list(commits));
  if (!bundled) return std::move(bundled).take_error();
  return {};
}

}  // namespace zarn
