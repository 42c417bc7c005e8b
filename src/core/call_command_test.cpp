/*
 * Runs the call subcommand through run_zarn against a temporary git repository. It checks the
 * exact exit code, standard output and standard error for valid calls, a path the handler refuses,
 * an unknown command name, and malformed invocations.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::run_zarn;

TEST(ZarnCall, PrintsResultsAndErrorsExactly) {
  testing::TempDir folder;
  testing::init_repository(folder.path(), "trunk");
  // The repository starts on trunk and also gets a main branch, and the get_default_branch case
  // below expects "main".
  testing::git(folder.path(), {"branch", "main"});

  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string standard_output;
    std::string standard_error;
  } cases[] = {
      {{"call", "validate_project_path", R"({"projectPath":"   "})"},
       1,
       "",
       "Project path is required. Set it in Settings.\n"},
      {{"call", "validate_project_path", R"({"projectPath":")" + folder.path() + R"("})"},
       0,
       "null\n",
       ""},
      {{"call", "get_default_branch", R"({"projectPath":")" + folder.path() + R"("})"},
       0,
       "\"main\"\n",
       ""},
      {{"call", "check_project_uses_git", R"({"projectPath":"/"})"}, 0, "false\n", ""},
      {{"call", "Validate_project_path", R"({"projectPath":"/"})"},
       1,
       "",
       "Command Validate_project_path not found\n"},
  };
  for (const auto& c : cases) {
    const auto result = run_zarn(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(result.standard_output, c.standard_output) << c.args[1];
    EXPECT_EQ(result.standard_error, c.standard_error) << c.args[1];
  }
}

TEST(ZarnCall, RefusesMalformedInvocations) {
  // Each of these is refused before any command runs, with exit 2 and nothing on standard output:
  // no command, broken JSON, a value that is not an object, and --follow without an event.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"call"},
           {"call", "validate_project_path", "{not json"},
           {"call", "validate_project_path", "[1]"},
           {"call", "validate_project_path", "{}", "--follow"},
       }) {
    const auto result = run_zarn(args);
    EXPECT_EQ(result.exit_code, 2) << args.back();
    EXPECT_EQ(result.standard_output, "");
    EXPECT_FALSE(result.standard_error.empty());
  }
  // An empty object parses but lacks the required projectPath, so it fails as a command error
  // (exit 1) naming that key.
  const auto invalid = run_zarn({"call", "validate_project_path", "{}"});
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_NE(invalid.standard_error.find("`projectPath`"), std::string::npos);
}

}  // namespace
}  // namespace zarn
