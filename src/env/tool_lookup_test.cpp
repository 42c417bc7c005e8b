/*
 * Tests resolve_cli_path_optional and resolve_cli_path with a temporary HOME, one temporary PATH
 * folder and bash as the login shell. The tests cover search order, names with a slash, the
 * login-shell fallback, literal quoting of the name and shells that cannot answer.
 */
#include "env/tool_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// A temporary HOME, an inherited PATH of one temporary folder plus the system folders, and bash
// as the login shell whose start-up file the test may write.
struct LookupFixture : ::testing::Test {
  TempDir home;
  TempDir inherited;
  ScopedEnv home_variable{"HOME", home.path()};
  ScopedEnv path_variable{"PATH", inherited.path() + ":/usr/bin:/bin"};
  ScopedEnv shell_variable{"SHELL", "/bin/bash"};
};

TEST_F(LookupFixture, FixedFoldersComeFirstInTheirOrder) {
  write_script(home / ".local/bin/zarn-tool", "true\n");
  write_script(home / "bin/zarn-tool", "true\n");
  write_script(inherited / "zarn-tool", "true\n");
  // Three copies exist; ~/.local/bin wins because it is listed before ~/bin, and the user folders
  // come before PATH.
  EXPECT_EQ(resolve_cli_path_optional("zarn-tool"), home / ".local/bin/zarn-tool");

  write_script(inherited / "zarn-inherited", "true\n");
  // Present only in the PATH folder, so the second stage finds it.
  EXPECT_EQ(resolve_cli_path_optional("zarn-inherited"), inherited / "zarn-inherited");

  // Permission bits do not matter; a folder of that name does not count.
  write_file(home / ".cargo/bin/zarn-plain", "not executable");
  EXPECT_EQ(resolve_cli_path_optional("zarn-plain"), home / ".cargo/bin/zarn-plain");
  std::filesystem::create_directories(home / ".local/bin/zarn-folder");
  write_script(home / "bin/zarn-folder", "true\n");
  // The directory in ~/.local/bin is passed over and the script in ~/bin is found.
  EXPECT_EQ(resolve_cli_path_optional("zarn-folder"), home / "bin/zarn-folder");
}

TEST_F(LookupFixture, NamesWithSlashAreOnlyCheckedAsFiles) {
  write_script(inherited / "zarn-tool", "true\n");
  EXPECT_EQ(resolve_cli_path_optional(inherited / "zarn-tool"), inherited / "zarn-tool");
  // A relative name with a slash is checked only against the working folder, where no such file
  // exists.
  EXPECT_EQ(resolve_cli_path_optional("./zarn-tool"), std::nullopt);
  EXPECT_EQ(resolve_cli_path_optional("/nonexistent/zarn-tool"), std::nullopt);
  EXPECT_EQ(resolve_cli_path_optional(""), std::nullopt);
  // resolve_cli_path gives the bare name back when nothing matches.
  EXPECT_EQ(resolve_cli_path("nonexistent-tool"), "nonexistent-tool");
}

TEST_F(LookupFixture, AsksTheLoginShellLast) {
  TempDir hidden;
  write_script(hidden / "zarn-shell-only", "true\n");
  // Only bash's login start-up file adds the hidden folder, so only the shell stage can find the
  // tool.
  write_file(home / ".bash_profile",
             "export PATH=\"" + hidden.path() + ":$PATH\"\nzarn_function() { :; }\n");
  EXPECT_EQ(resolve_cli_path_optional("zarn-shell-only"), hidden / "zarn-shell-only");
  // For a shell function command -v prints the name, which is passed through as it is.
  EXPECT_EQ(resolve_cli_path_optional("zarn_function"), "zarn_function");
  EXPECT_EQ(resolve_cli_path_optional("zarn-unknown-tool"), std::nullopt);
}

TEST_F(LookupFixture, ANameReachesTheShellAsOneLiteralWord) {
  // No "/" in these names, so each one really reaches the shell; interpreted, any of them would
  // create ~/ran.
  for (const std::string& name :
       {std::string("a b;cd;touch ran"), std::string("x';cd;touch ran;echo '"),
        std::string("$(cd;touch ran)"), std::string("`cd;touch ran`")}) {
    // Each name reaches the shell quoted, command -v fails for it, and no file is created.
    EXPECT_EQ(resolve_cli_path_optional(name), std::nullopt) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(home / "ran"));
}

TEST_F(LookupFixture, AnUnusableShellGivesNothing) {
  TempDir hidden;
  write_script(hidden / "zarn-shell-only", "true\n");
  write_file(home / ".bash_profile", "export PATH=\"" + hidden.path() + ":$PATH\"\n");
  // An empty shell, a missing one and one that always exits non-zero each make the last stage give
  // nothing.
  for (const char* shell : {"", "/nonexistent/shell", "/bin/false"}) {
    ScopedEnv variable("SHELL", shell);
    EXPECT_EQ(resolve_cli_path_optional("zarn-shell-only"), std::nullopt) << shell;
  }
}

}  // namespace
}  // namespace zarn
