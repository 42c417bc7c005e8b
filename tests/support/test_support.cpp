/*
 * Gives tests throwaway folders, scoped environment changes, file and script writing, and git
 * repositories built with fixed identities and no user or system configuration. A static object
 * made when the program starts sends all of Zarn's data into a private temp folder through
 * ZARN_DATA_DIR. Child processes run through run_process. run_checked turns any failure into an
 * exception carrying the command's output, and git, trimmed_git, init_repository and commit_files
 * build on it. Process liveness is read from /proc and polled every 10 ms.
 */
#include "support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarn::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zarn-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  // Errors are collected and ignored throughout, so destruction never throws, even on a
  // half-removed folder.
  std::error_code ignored;
  // Make read-only folders (git's object store) removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped because fs::permissions follows them and would change the folder a link
    // points to, which may lie outside this one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // Permissions are added to the existing bits, giving the owner write access so remove_all
      // can delete the folder's entries.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

namespace {

// Every test binary keeps Zarn's data (recovery copies above all) in a folder of its own, never
// in the user's: the code under test saves copies whenever a worktree with work in it goes. Only
// the process that made the folder removes it, not a forked child that exits.
struct PrivateDataDirectory {
  std::unique_ptr<TempDir> folder = std::make_unique<TempDir>();
  pid_t owner = ::getpid();
  // Overwrites any ZARN_DATA_DIR inherited from the environment that launched the tests.
  PrivateDataDirectory() { ::setenv("ZARN_DATA_DIR", folder->path().c_str(), 1); }
  ~PrivateDataDirectory() {
    // Releasing the pointer leaks the TempDir on purpose, so its destructor does not remove the
    // folder in a child while the parent still uses it.
    if (::getpid() != owner) (void)folder.release();
  }
};
const PrivateDataDirectory private_data_directory;

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The value is captured before any change. An unset variable leaves previous_ empty, so the
  // destructor unsets it again, while a set but empty value is restored as empty.
  if (const char* current = std::getenv(name_.c_str())) previous_ = current;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void write_file(const std::string& path, const std::string& contents) {
  const fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // The stream fails both when the file could not be opened and when the write failed, so one
  // check covers both cases.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

std::string run_checked(const std::string& cwd, const std::vector<std::string>& command) {
  ProcessSpec spec;
  // An empty command throws std::out_of_range here rather than running nothing.
  spec.program = command.at(0);
  spec.args.assign(command.begin() + 1, command.end());
  spec.cwd = cwd;
  // The fixed author and committer let commits succeed on machines with no git identity
  // configured. The two config variables keep user and system settings out of the test.
  spec.env = {{"GIT_AUTHOR_NAME", "Zarn Test"},    {"GIT_AUTHOR_EMAIL", "test@zarn.invalid"},
              {"GIT_COMMITTER_NAME", "Zarn Test"}, {"GIT_COMMITTER_EMAIL", "test@zarn.invalid"},
              {"GIT_CONFIG_NOSYSTEM", "1"},        {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto output = run_process(spec);
  if (!output) throw std::runtime_error(command.at(0) + ": " + output.error());
  if (!output->succeeded()) {
    std::string line;
    // Rebuilds the command line for the message, one trailing space per word, so "git add -A"
    // reads "git add -A failed in …".
    for (const auto& part : command) line += part + " ";
    throw std::runtime_error(line + "failed in " + cwd + ":\n" + output->standard_error +
                             output->standard_output);
  }
  return output->standard_output;
}

std::string git(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"git"};
  command.insert(command.end(), args.begin(), args.end());
  return run_checked(cwd, command);
}

std::string trimmed_git(const std::string& cwd, const std::vector<std::string>& args) {
  std::string output = git(cwd, args);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

void init_repository(const std::string& path, const std::string& branch) {
  fs::create_directories(path);
  git(path, {"init", "-q", "-b", branch});
  // The first commit gives HEAD something to point at, so commands that read HEAD work on a fresh
  // repository.
  commit_files(path, {{"README.md", "# test\n"}}, "Initial commit");
}

void commit_files(const std::string& repository,
                  const std::vector<std::pair<std::string, std::string>>& files,
                  const std::string& message) {
  for (const auto& [name, contents] : files) write_file(repository + "/" + name, contents);
  // `add -A` stages every change in the worktree, deletions and unrelated files included, not only
  // the files just written.
  git(repository, {"add", "-A"});
  git(repository, {"commit", "-q", "-m", message});
}

bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name, which is in parentheses and may contain spaces.
  const size_t close = line.rfind(')');
  // A /proc stat line reads like "123 (my prog) S 1 …": searching from the end for ')' handles
  // names containing ')' or spaces, and the state sits two characters past it. A missing file or a
  // cut-off line counts as gone.
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

bool wait_until_gone(int pid, int timeout_ms) {
  // With a timeout of 0 the loop never runs, so only the final check decides.
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !process_alive(pid);
}

CliResult run_zarn(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::optional<std::string>& standard_input) {
  ProcessSpec spec;
  spec.program = ZARN_BINARY;
  spec.args = args;
  spec.env = env;
  spec.stdin_data = standard_input;
  auto output = run_process(spec);
  if (!output) throw std::runtime_error("cannot start zarn: " + output.error());
  // A missing exit code becomes -1, the same default that CliResult uses.
  return {output->exit_code.value_or(-1), output->standard_output, output->standard_error};
}

}  // namespace zarn::testing
