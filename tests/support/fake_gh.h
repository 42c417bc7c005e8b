// A fake GitHub CLI for tests: tests/fixtures/fake-gh installed as `gh` in a temporary HOME's
// .local/bin, the first folder the tool lookup searches, with HOME pointing there for the
// object's lifetime. Each test chooses gh's answers and reads back how gh was called.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace zarn::testing {

class FakeGh {
 public:
  FakeGh();

  // What `gh <first> <second> ...` prints and how it exits; `command` is "issue list", "pr view"...
  void answer(const std::string& command, const std::string& standard_output, int exit_status = 0,
              const std::string& standard_error = "");

  struct Call {
    std::string working_directory;
    std::vector<std::string> args;
  };
  // Every call so far, oldest first.
  std::vector<Call> calls() const;

  const std::string& home() const { return home_.path(); }
  std::string path() const { return home_.path() + "/.local/bin/gh"; }

 private:
  std::string answer_stem(const std::string& command) const;

  TempDir home_;
  ScopedEnv home_variable_;
};

}  // namespace zarn::testing
