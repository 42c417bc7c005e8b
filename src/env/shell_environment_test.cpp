/*
 * Tests the shell-environment helpers by setting HOME, SHELL, PATH, USER and locale variables for
 * one scope at a time and comparing exact strings. The tests cover how the folder lists follow
 * HOME, which folders augment_path adds, login_shell's fallbacks, and the variables a child
 * description receives.
 */
#include "env/shell_environment.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/test_support.h"
#include "util/text.h"

namespace zarn {
namespace {

using testing::ScopedEnv;

// The five user folders under HOME=/home/ann, in the order user_cli_search_dirs gives them.
const std::string kAnnFolders =
    "/home/ann/.local/bin:/home/ann/.cargo/bin:/home/ann/bin:/home/ann/.opencode/bin:"
    "/home/ann/.npm-global/bin";

TEST(ShellEnvironment, FoldersFollowHome) {
  {
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(default_gui_path(),
              kAnnFolders + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_TRUE(user_cli_search_dirs().empty());
    // Without HOME only the system and admin folders remain.
    EXPECT_EQ(default_gui_path(), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  }
  {
    ScopedEnv home("HOME", "");  // used as it is
    // join_path with an empty folder returns the name alone, so the first folder is relative.
    EXPECT_EQ(user_cli_search_dirs().front(), ".local/bin");
  }
  {
    ScopedEnv home("HOME", "/home/\xFF");  // not valid UTF-8: as if unset
    EXPECT_TRUE(user_cli_search_dirs().empty());
  }
}

TEST(ShellEnvironment, AugmentPathAddsWhatIsMissingInFront) {
  ScopedEnv home("HOME", "/home/ann");
  // Every folder augment_path can add; a PATH that already holds all of them needs nothing more.
  const std::string all_nine = kAnnFolders + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
  // A path holding all nine folders comes back unchanged, even with repeats and empty pieces. An
  // empty path gets all nine plus a trailing colon, because the empty original follows the joining
  // colon.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {all_nine, all_nine},
      {"/bin:" + all_nine + "::", "/bin:" + all_nine + "::"},
      {"/usr/bin:/bin", kAnnFolders + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
      // Exact text comparison: a trailing slash does not hide /usr/bin.
      {"/usr/bin/:/bin", kAnnFolders + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/usr/bin/:/bin"},
      {"", all_nine + ":"},
      {"/x::/x", all_nine + ":/x::/x"},
  };
  // The input path is printed on failure to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(augment_path(c.path), c.expected) << c.path;
}

TEST(ShellEnvironment, LoginShellFallsBackToThePasswordDatabaseOnlyWhenUnset) {
  {
    ScopedEnv shell("SHELL", std::nullopt);
    const passwd* entry = ::getpwuid(::getuid());
    // Mirrors login_shell's own fallback so the expectation holds on any machine.
    const std::string of_record =
        entry && entry->pw_shell && *entry->pw_shell ? entry->pw_shell : "/bin/sh";
    EXPECT_EQ(login_shell(), of_record);
    // Whichever shell is chosen must be executable.
    EXPECT_EQ(::access(login_shell().c_str(), X_OK), 0) << login_shell();
  }
  {
    ScopedEnv shell("SHELL", "");
    // A set but empty SHELL still counts as set, so no fallback happens.
    EXPECT_EQ(login_shell(), "");
  }
  {
    ScopedEnv shell("SHELL", "/bin/bash");
    EXPECT_EQ(login_shell(), "/bin/bash");
  }
}

TEST(ShellEnvironment, ChildEnvironmentForwardsSetVariablesAndAugmentsPath) {
  ScopedEnv home("HOME", "/home/ann");
  ScopedEnv user("USER", "ann");
  ScopedEnv lang("LANG", "");  // empty: the child keeps its own value
  ScopedEnv lc_all("LC_ALL", std::nullopt);
  {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    ProcessSpec spec;
    apply_shell_environment(spec);
    // The check looks at the whole environment the child would get, not only spec.env, since LANG=
    // is expected there without being forwarded.
    const auto environment = child_environment(spec);
    const auto has = [&](const std::string& entry) {
      return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    EXPECT_TRUE(has("HOME=/home/ann"));
    EXPECT_TRUE(has("USER=ann"));
    EXPECT_TRUE(has("LANG="));  // inherited untouched
    EXPECT_TRUE(has("PATH=" + augment_path("/usr/bin:/bin")));
  }
  {
    ScopedEnv path("PATH", "");
    ProcessSpec spec;
    apply_shell_environment(spec);
    // PATH is the last entry apply_shell_environment adds, so back() holds it.
    EXPECT_EQ(spec.env.back(), (std::pair<std::string, std::string>("PATH", default_gui_path())));
  }
}

}  // namespace
}  // namespace zarn
