// Helpers shared by the test binaries: temporary folders, scoped environment changes, real git
// repositories built step by step, and running the built `zarn` binary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/process.h"

namespace zarn::testing {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
// path() is fully resolved (no symbolic links), so it compares equal to what git prints.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object and
// restores the previous state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Writes a file, creating its parent folders.
void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
// Writes an executable shell script.
void write_script(const std::string& path, const std::string& body);

// Runs a program and insists on success; returns its standard output. Throws with the program's
// output on failure, so a broken fixture stops the test with a readable reason.
std::string run_checked(const std::string& cwd, const std::vector<std::string>& command);

// `git` with a fixed identity and no user configuration, in `cwd`; throws on failure.
std::string git(const std::string& cwd, const std::vector<std::string>& args);

// git() with the trailing line feeds removed, for answers of one line.
std::string trimmed_git(const std::string& cwd, const std::vector<std::string>& args);

// A new repository on branch `branch` with one commit holding README.md.
void init_repository(const std::string& path, const std::string& branch = "main");

// Writes the files and commits them with the message.
void commit_files(const std::string& repository,
                  const std::vector<std::pair<std::string, std::string>>& files,
                  const std::string& message);

// True while the process exists and is not a zombie (a killed child that nobody reaped yet is
// as good as gone).
bool process_alive(int pid);

// Waits up to `timeout_ms` for the process to be gone; true when it is.
bool wait_until_gone(int pid, int timeout_ms = 5000);

struct CliResult {
  int exit_code = -1;
  std::string standard_output;
  std::string standard_error;
};

// Runs the built `zarn` binary with the arguments (and extra environment, and standard input).
CliResult run_zarn(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env = {},
                   const std::optional<std::string>& standard_input = std::nullopt);

}  // namespace zarn::testing
