/*
 * Runs the zarn binary's call command in child processes and checks its exit code and both output
 * streams exactly. The cases cover succeeding and failing commands, and malformed invocations
 * refused with exit 2 before anything runs. They also cover arguments read from standard input and
 * arguments nested too deeply.
 */
#include <gtest/gtest.h>

#include <optional>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::run_zarn;

TEST(ZarnCall, PrintsResultsAndErrorsExactly) {
  testing::TempDir folder;
  testing::TempDir plain_folder;
  // The repository starts on "trunk" and also gets a "main" branch, and get_default_branch is
  // expected to answer "main".
  testing::init_repository(folder.path(), "trunk");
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
      {{"call", "check_project_uses_git", R"({"projectPath":")" + plain_folder.path() + R"("})"},
       0,
       "false\n",
       ""},
      {{"call", "Validate_project_path", R"({"projectPath":"/"})"},
       1,
       "",
       "Command Validate_project_path not found\n"},
  };
  // Each expectation prints the command name, so a failure shows which row broke.
  for (const auto& c : cases) {
    const auto result = run_zarn(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(result.standard_output, c.standard_output) << c.args[1];
    EXPECT_EQ(result.standard_error, c.standard_error) << c.args[1];
  }
}

TEST(ZarnCall, RefusesMalformedInvocations) {
  // The refusals are: no command, text that is not JSON, a JSON array instead of an object, and
  // --follow without an event name; each must exit 2 with nothing on standard output.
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
  // An empty object parses, but it lacks projectPath, so the command itself fails with exit 1 and
  // its message names the key.
  const auto invalid = run_zarn({"call", "validate_project_path", "{}"});
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_NE(invalid.standard_error.find("`projectPath`"), std::string::npos);
}

TEST(ZarnCall, ReadsTheArgumentsFromStandardInput) {
  testing::TempDir folder;
  testing::init_repository(folder.path(), "master");
  // The third argument is fed to the child as standard input, matching the "-" argument.
  const auto branch = run_zarn({"call", "get_default_branch", "-"}, {},
                               R"({"projectPath":")" + folder.path() + R"("})");
  EXPECT_EQ(branch.exit_code, 0) << branch.standard_error;
  EXPECT_EQ(branch.standard_output, "\"master\"\n");
  // Empty input is not a JSON value at all, so it gets the same refusal as malformed text.
  for (const std::string text : {"", "{not json", "[1]"}) {
    const auto refused = run_zarn({"call", "get_default_branch", "-"}, {}, text);
    EXPECT_EQ(refused.exit_code, 2) << text;
    EXPECT_EQ(refused.standard_error,
              "The arguments must be one JSON object, such as '{\"projectPath\":\"/tmp/x\"}'\n");
  }
}

// A hundred thousand nested arrays once overflowed the stack while the arguments were copied.
TEST(ZarnCall, RefusesArgumentsNestedTooDeeply) {
  testing::TempDir folder;
  // Opens 100000 arrays and never closes them; the nesting check must refuse this before parsing.
  const std::string deep = R"({"projectPath":)" + std::string(100000, '[') + "}";
  // An object holding 127 balanced nested arrays is expected to pass with exit 0 and no error,
  // which pins the accepted depth.
  const std::string limit = R"({"projectPath":")" + folder.path() + R"(","x":)" +
                            std::string(127, '[') + std::string(127, ']') + "}";
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> standard_input;
    int exit_code;
    std::string standard_error;
  } cases[] = {
      {{"call", "check_project_uses_git", deep},
       std::nullopt,
       2,
       "Invalid message: nested too deeply\n"},
      {{"call", "check_project_uses_git", "-"}, deep, 2, "Invalid message: nested too deeply\n"},
      {{"call", "check_project_uses_git", "-"},
       std::string(100000, '['),
       2,
       "Invalid message: nested too deeply\n"},
      {{"call", "check_project_uses_git", limit}, std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    // Rows without standard input pass std::nullopt.
    const auto result = run_zarn(c.args, {}, c.standard_input);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.standard_error.substr(0, 200);
    EXPECT_EQ(result.standard_error, c.standard_error);
  }
}

}  // namespace
}  // namespace zarn
