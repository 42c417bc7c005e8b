/*
 * Answers questions about a project folder and its git repository. These are whether the path may
 * be a project folder, whether it lies inside a working tree, its top folder and common git
 * directory, its default branch, and whether a base branch exists. While a RepositoryFactsScope is
 * open on the thread, answers are kept in a per-thread table. The first question about a path
 * tries to fill all three from one rev-parse call or from known_repository_place. If that fails,
 * the question asks git on its own, and a successful answer is kept too. Init and worktree prune
 * take the repository lock first.
 */
#include "git/repository.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "git/commits.h"
#include "git/known_repositories.h"
#include "git/paths.h"
#include "git/repository_lock.h"
#include "git/runner.h"
#include "util/environment.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {
namespace {

// A project there would put its card worktrees beside it and let git and the agents loose on
// everything the user owns. Compared by device and inode, so links and ".." cannot hide either.
bool same_folder(const struct stat& folder, const std::string& other_path) {
  struct stat other;
  // A path that cannot be stat'ed counts as a different folder, so a missing home folder blocks
  // nothing.
  return ::stat(other_path.c_str(), &other) == 0 && other.st_dev == folder.st_dev &&
         other.st_ino == folder.st_ino;
}

}  // namespace

struct RepositoryFactsScope::Facts {
  std::map<std::string, bool, std::less<>> is_repository;
  std::map<std::string, std::string, std::less<>> root;
  std::map<std::string, std::string, std::less<>> common_dir;
  // Paths all three were asked of git for in one go.
  std::set<std::string, std::less<>> asked_together;
};

namespace {

// Thread-local, so a scope affects only the thread that opened it; other threads run git for every
// question.
thread_local RepositoryFactsScope::Facts* remembered_facts = nullptr;

// The three answers for a folder inside a working tree from one process, or from none when git
// gave them before and nothing they rest on has changed (git/known_repositories.h); anything else
// (no repository, the inside of a .git folder) is left to the questions asked one by one, which say
// what is wrong.
void ask_together(RepositoryFactsScope::Facts& facts, const std::string& path) {
  // The path is marked even when the combined call fails below, so each path is tried together at
  // most once per scope.
  if (!facts.asked_together.insert(path).second) return;
  std::optional<RepositoryPlace> place = known_repository_place(path);
  if (!place) {
    auto output = run_git(path, {"rev-parse", "--is-inside-work-tree", "--show-toplevel",
                                 "--path-format=absolute", "--git-common-dir"});
    if (!output) return;
    const auto lines = split(trim(*output), '\n');
    // Outside a working tree git fails or the first line is not "true" (inside a .git folder it
    // prints "false"). Nothing is then stored, and each question runs its own git call, which
    // gives its own error.
    if (lines.size() != 3 || lines[0] != "true") return;
    // The common dir is canonicalized just as get_git_common_dir does, so both routes give the
    // same string.
    place = RepositoryPlace{lines[1], canonicalize_path(lines[2])};
    remember_repository_place(path, *place);
  }
  // emplace never overwrites an answer a single question already stored for this path.
  facts.is_repository.emplace(path, true);
  facts.root.emplace(path, place->root);
  facts.common_dir.emplace(path, place->common_dir);
}

// The remembered answer for `path` when a scope is open, else what `ask` gives (kept when it
// succeeded).
template <typename Value, typename Ask>
Result<Value> remembered(
    std::map<std::string, Value, std::less<>> RepositoryFactsScope::Facts::*table,
    const std::string& path, Ask ask) {
  // With no scope open every call runs git.
  if (remembered_facts == nullptr) return ask();
  auto& answers = remembered_facts->*table;
  if (!answers.contains(path)) ask_together(*remembered_facts, path);
  if (auto known = answers.find(path); known != answers.end()) return known->second;
  Result<Value> answer = ask();
  // Failures are not kept, so a later call in the same scope asks git again.
  if (answer) answers.emplace(path, *answer);
  return answer;
}

}  // namespace

RepositoryFactsScope::RepositoryFactsScope() {
  // A nested scope owns nothing and shares the outer table. Since the destructor clears the
  // pointer only for the owner, scopes must end in the reverse order they were opened.
  if (remembered_facts != nullptr) return;
  owned_ = std::make_unique<Facts>();
  remembered_facts = owned_.get();
}

RepositoryFactsScope::~RepositoryFactsScope() {
  if (owned_ != nullptr) remembered_facts = nullptr;
}

Result<std::string> validate_project_directory(const std::string& project_path) {
  // The trimmed text is what callers get back and use as the cache key, so " /p" and "/p" share
  // one entry.
  const std::string trimmed(trim(project_path));
  if (trimmed.empty()) return Error{"Project path is required. Set it in Settings."};
  // A relative path would name whatever folder Zarn happened to be started from.
  if (trimmed.front() != '/') return Error{"Use the folder's full path, not " + trimmed};
  struct stat info;
  if (::stat(trimmed.c_str(), &info) != 0) return Error{"Path does not exist: " + trimmed};
  if (!S_ISDIR(info.st_mode)) return Error{"Path is not a directory: " + trimmed};
  // Compared by inode, so "/tmp/.." is refused as well as "/".
  if (same_folder(info, "/")) {
    return Error{trimmed +
                 " is the filesystem root, which can't be a project folder. Choose the folder of "
                 "one project."};
  }
  // With HOME unset or empty the home-folder check is skipped.
  const auto home = environment_text_non_empty("HOME");
  if (home && same_folder(info, *home)) {
    return Error{trimmed +
                 " is your home folder, which can't be a project folder. Choose the folder of one "
                 "project inside it."};
  }
  return trimmed;
}

Result<bool> is_git_repository(const std::string& project_path) {
  auto directory = validate_project_directory(project_path);
  if (!directory) return std::move(directory).take_error();
  return remembered(&RepositoryFactsScope::Facts::is_repository, *directory, [&]() -> Result<bool> {
    ProcessSpec spec;
    spec.program = "git";
    spec.args = {"rev-parse", "--is-inside-work-tree"};
    spec.cwd = *directory;
    auto output = run_process(spec);
    if (!output) return std::move(output).take_error();
    // A git failure, as outside a repository, gives false rather than an error; only failing to
    // run the process is an error.
    return output->succeeded() && trim(decode_utf8_lossy(output->standard_output)) == "true";
  });
}

Status ensure_git_repository(const std::string& project_path) {
  auto directory = validate_project_directory(project_path);
  if (!directory) return std::move(directory).take_error();
  auto is_repository = is_git_repository(*directory);
  if (!is_repository) return std::move(is_repository).take_error();
  if (!*is_repository) return Error{not_a_git_repository_message(*directory)};
  return {};
}

Result<std::string> get_git_root(const std::string& path) {
  // Unlike is_git_repository, the path is neither validated nor trimmed before it becomes the key.
  return remembered(&RepositoryFactsScope::Facts::root, path, [&]() -> Result<std::string> {
    auto output = run_git(path, {"rev-parse", "--show-toplevel"});
    if (!output) return output;
    return std::string(trim(*output));
  });
}

Result<std::string> get_git_common_dir(const std::string& path) {
  return remembered(&RepositoryFactsScope::Facts::common_dir, path, [&]() -> Result<std::string> {
    auto output = run_git(path, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!output) return output;
    return canonicalize_path(std::string(trim(*output)));
  });
}

void prune_worktrees(const std::string& repository_path) {
  // The lock is held while git prunes; the result is ignored.
  const auto lock = lock_repository(repository_path);
  (void)run_git(repository_path, {"worktree", "prune"});
}

Status maintain_zarn_worktrees(const std::string& project_path) {
  auto is_repository = is_git_repository(project_path);
  if (!is_repository) return std::move(is_repository).take_error();
  // A folder that is no repository succeeds with nothing done.
  if (*is_repository) prune_worktrees(project_path);
  return {};
}

Result<std::string> get_default_branch(const std::string& project_path) {
  auto directory = validate_project_directory(project_path);
  if (!directory) return std::move(directory).take_error();
  if (auto status = ensure_git_repository(*directory); !status) {
    return std::move(status).take_error();
  }
  struct Rule {
    std::vector<std::string> args;
    std::string_view prefix;  // the answer is the output after it; empty: a fixed answer
    std::string_view fixed_answer;
  };
  // Tried in order and the first that fits wins. For example, symbolic-ref printing
  // "refs/remotes/origin/develop" gives "develop"; with no origin, a local main is chosen before
  // master.
  const Rule rules[] = {
      {{"symbolic-ref", "refs/remotes/origin/HEAD"}, "refs/remotes/origin/", ""},
      {{"rev-parse", "--abbrev-ref", "origin/HEAD"}, "origin/", ""},
      {{"rev-parse", "--verify", "main"}, "", "main"},
      {{"rev-parse", "--verify", "master"}, "", "master"},
  };
  for (const auto& rule : rules) {
    auto output = run_git(*directory, rule.args);
    // A failing rule falls through, as does output without the expected prefix, since the loop
    // then continues.
    if (!output) continue;
    // For main and master it is enough that rev-parse --verify succeeds; its output is not read.
    if (!rule.fixed_answer.empty()) return std::string(rule.fixed_answer);
    const std::string_view text = trim(*output);
    if (starts_with(text, rule.prefix)) return std::string(text.substr(rule.prefix.size()));
  }
  return Error{"Could not detect default branch. Set it manually in Settings."};
}

Status check_base_branch(const std::string& project_path, const std::string& branch) {
  auto directory = validate_project_directory(project_path);
  if (!directory) return std::move(directory).take_error();
  if (auto status = ensure_git_repository(*directory); !status) return status;
  // Checked before git so a blank setting gets a message naming Settings rather than a git error.
  if (trim(branch).empty()) return Error{"Default branch is required. Set it in Settings."};
  const std::string quoted = "\"" + branch + "\"";
  // Here git itself judges the name, for which ref_names.cpp's overload of the same name relies on
  // its own rules.
  if (!run_git(*directory, {"check-ref-format", "--branch", branch})) {
    return Error{quoted +
                 " is not a valid branch name: git allows no spaces, ~ ^ : ? * [ \\ or \"..\" in "
                 "one, nor a \"-\" first."};
  }
  // A valid name must also resolve through commit_of in this repository.
  if (!commit_of(*directory, branch)) {
    return Error{"There is no branch " + quoted + " in " + *directory + "."};
  }
  return {};
}

Status init_git_repository(const std::string& project_path) {
  auto directory = validate_project_directory(project_path);
  if (!directory) return std::move(directory).take_error();
  // Held across the repository check and the init, so both happen under one lock.
  const auto lock = lock_repository(*directory);
  auto is_repository = is_git_repository(*directory);
  if (!is_repository) return std::move(is_repository).take_error();
  if (*is_repository) return {};
  // The new repository's first branch is main.
  auto output = run_git(*directory, {"init", "-b", "main"});
  if (!output) return std::move(output).take_error();
  return {};
}

Result<std::string> get_demo_calculator_path() {
  // ZARN_SOURCE_DIR is fixed at build time, so the demo is found relative to the source tree, not
  // to the running program.
  const std::string candidate = std::string(ZARN_SOURCE_DIR) + "/../demo-projects/calculator";
  std::error_code error;
  // An error while checking is treated the same as a missing folder.
  if (!std::filesystem::exists(candidate, error)) {
    return Error{"Demo project not found at " + candidate +
                 ". Run `make demo` in the Zarn source folder."};
  }
  auto resolved = std::filesystem::canonical(candidate, error);
  if (error) return Error{"Failed to resolve demo project path: " + error.message()};
  // canonical resolves ".." and links, so the answer names the real folder.
  return decode_utf8_lossy(resolved.string());
}

}  // namespace zarn
