/*
 * Drives the three calls of agent/agent_command.h in the order it asks for and checks what the
 * agent finally receives. inject_prompt_into_command writes the prompt file under the fixture's
 * XDG_RUNTIME_DIR and rewrites the template. build_agent_shell_command turns that into shell text.
 * choose_prompt_passing decides between argument and standard input for long prompts. Some tests
 * compare the shell text exactly; others run it with /bin/sh against fixture tools installed in
 * HOME/.local/bin, so a quoting slip shows up as a changed output rather than a changed string.
 */
#include "agent/agent_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "agent/claude_stream.h"
#include "support/fixtures.h"
#include "support/test_support.h"
#include "util/process.h"

namespace zarn {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kClaudeTemplate =
    R"(claude "{{prompt}}" --permission-mode acceptEdits --allowedTools "Bash,Read,Edit,Write")";

// Members are built in declaration order, so both TempDirs exist before HOME and XDG_RUNTIME_DIR
// are pointed at them, and `bin` is derived from the already redirected `home`. Reordering them
// would point the variables at folders not yet made. Each ScopedEnv restores its variable when the
// test ends.
class AgentCommandTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir runtime;
  ScopedEnv home_variable{"HOME", home.path()};
  ScopedEnv runtime_variable{"XDG_RUNTIME_DIR", runtime.path()};
  // A fixed SHELL makes the interactive text end in a predictable "; exec '/bin/zsh'".
  ScopedEnv shell{"SHELL", "/bin/zsh"};
  std::string bin = home / ".local/bin";

  // What each "{{prompt}}" becomes for a given prompt file.
  static std::string reference(const std::string& file) { return "$(cat '" + file + "')"; }
};

TEST_F(AgentCommandTest, WorkedExamples) {
  // Installing the tools in `bin` lets resolution find them, so the expected texts start with bin
  // + "/claude" rather than the bare word.
  testing::install_fixture("claude", bin);
  testing::install_fixture("codex", bin);
  auto claude = inject_prompt_into_command(kClaudeTemplate, "Fix the bug", "c1");
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(testing::read_file(claude->prompt_file), "Fix the bug");
  const std::string file = claude->prompt_file;
  const std::string flags =
      R"(--permission-mode acceptEdits --allowedTools "Bash,Read,Edit,Write")";

  {
    // With the variable unset (nullopt), the headless Claude text gains the "env
    // CLAUDE_CODE_MAX_RETRIES=2" prefix. It also gets the stream flags and "-p" right after the
    // resolved binary, then the quoted reference and the template's own flags.
    ScopedEnv retries{"CLAUDE_CODE_MAX_RETRIES", std::nullopt};
    EXPECT_EQ(build_agent_shell_command(claude->command, "claude", claude->prompt_file,
                                        AgentMode::kOrchestrated),
              "exec env CLAUDE_CODE_MAX_RETRIES=2 " + bin +
                  "/claude --output-format stream-json --verbose -p \"" + reference(file) + "\" " +
                  flags);
  }
  {
    ScopedEnv retries{"CLAUDE_CODE_MAX_RETRIES", "7"};
    EXPECT_EQ(build_agent_shell_command(claude->command, "claude", claude->prompt_file,
                                        AgentMode::kOrchestrated),
              "exec " + bin + "/claude --output-format stream-json --verbose -p \"" +
                  reference(file) + "\" " + flags)
        << "the user's own setting is kept";
  }
  // Interactive form: no "-p", no stream flags and no retry prefix, and the login shell from SHELL
  // follows the agent.
  EXPECT_EQ(build_agent_shell_command(claude->command, "claude", claude->prompt_file,
                                      AgentMode::kInteractive),
            bin + "/claude \"" + reference(file) + "\" " + flags + "; exec '/bin/zsh'");

  const std::string codex_template =
      R"(codex exec --dangerously-bypass-approvals-and-sandbox -C "/w" -)";
  auto codex = inject_prompt_into_command(codex_template, "Fix the bug", "c1");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->command, codex_template) << "no placeholder, nothing replaced";
  // substr(10) drops the template's leading "codex exec" (10 characters) so its remaining options
  // follow the inserted "exec --json". The template ends in " -", so the prompt file is redirected
  // to standard input even though nothing was replaced.
  EXPECT_EQ(build_agent_shell_command(codex->command, "codex", codex->prompt_file,
                                      AgentMode::kOrchestrated),
            "exec " + bin + "/codex exec --json" + std::string(codex_template).substr(10) + " < '" +
                codex->prompt_file + "'");
}

TEST_F(AgentCommandTest, EveryPlaceholderGetsTheSameReference) {
  // A bare placeholder and a double-quoted one both point at the one file written for this call.
  auto injected = inject_prompt_into_command("a {{prompt}} b \"{{prompt}}\"", "x", "c1");
  ASSERT_TRUE(injected);
  const std::string file = injected->prompt_file;
  EXPECT_EQ(injected->command, "a " + reference(file) + " b \"" + reference(file) + "\"");
}

TEST_F(AgentCommandTest, PromptReachesTheAgentUnchangedThroughTheShell) {
  // Double and single quotes, "$HOME", backquotes, a literal backslash-n, real line breaks and a
  // tab: the shell reinterpreting any of them would change the printed output. The prompt ends
  // without a line break, which matters because command substitution drops trailing line breaks.
  const std::string prompt = "say \"hi\" and 'bye', cost $HOME `id` \\n\nsecond line\n\tthird";
  testing::install_fixture("fake-agent", bin);
  // The second folder's name holds a single quote, so the prompt file's path must survive
  // single-quoting inside the "$(cat ...)" reference.
  for (const std::string& folder : {runtime.path(), runtime / "it's here"}) {
    std::filesystem::create_directories(folder);
    ScopedEnv runtime_folder{"XDG_RUNTIME_DIR", folder};
    // The fake agent runs its prompt as a script; this prompt prints the agent's argument.
    auto injected =
        inject_prompt_into_command("fake-agent 'printf %s \"$2\"' \"{{prompt}}\"", prompt, "c1");
    ASSERT_TRUE(injected) << injected.error();
    // Run through "sh -c" the way the terminal session runs the text through the login shell.
    ProcessSpec spec{
        .program = "/bin/sh",
        .args = {"-c", build_agent_shell_command(injected->command, "fake-agent",
                                                 injected->prompt_file, AgentMode::kOrchestrated)}};
    auto output = run_process(spec);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->standard_output, prompt) << "folder " << folder << "\n"
                                               << output->standard_error;
  }
}

TEST_F(AgentCommandTest, RefusesABadCardIdBeforeWritingAnything) {
  // "../c1" would lead outside the card's private folder. The check comes before the per-user
  // "zarn-<euid>" folder is made, so that folder must not exist afterwards.
  EXPECT_EQ(inject_prompt_into_command("x", "p", "../c1").error(), "Invalid card id.");
  EXPECT_FALSE(std::filesystem::exists(runtime / ("zarn-" + std::to_string(::geteuid()))));
}

TEST(ResolveAgentCommand, ReplacesOnlyAPlainLeadingBinaryWord) {
  struct Case {
    std::string command, binary, resolved, expected;
  };
  // Only an exact leading word followed by one space, or standing alone, is replaced. A tab,
  // leading spaces, a longer word, or the binary appearing later leaves the command unchanged, and
  // a resolved path equal to the word gives back the same text.
  const Case cases[] = {
      {"claude -p x", "claude", "/b/claude", "/b/claude -p x"},
      {"claude", "claude", "/b/claude", "/b/claude"},
      {"claude\t-p", "claude", "/b/claude", "claude\t-p"},
      {"  claude -p", "claude", "/b/claude", "  claude -p"},
      {"claudex -p", "claude", "/b/claude", "claudex -p"},
      {"claude -p", "claude", "claude", "claude -p"},
      {"env X=1 claude", "claude", "/b/claude", "env X=1 claude"},
  };
  for (const auto& [command, binary, resolved, expected] : cases) {
    EXPECT_EQ(resolve_agent_command(command, binary, resolved), expected) << command;
  }
}

TEST(ClaudeStream, PrintModeRules) {
  struct Case {
    std::string command, claude_path, orchestrated, interactive;
  };
  // In every orchestrated result a "-p" stands right after the claude word and the
  // "--output-format stream-json --verbose" pair is gone, since build_agent_shell_command adds
  // those flags itself. Interactive results lose their "-p" words, and where a "-p" was followed
  // by two spaces only one space remains.
  const Case cases[] = {
      {"/b/claude \"p\" --flag", "/b/claude", "/b/claude -p \"p\" --flag",
       "/b/claude \"p\" --flag"},
      {"claude -p", "claude", "claude -p", "claude"},
      {"claude -p  \"p\"", "claude", "claude -p \"p\"", "claude \"p\""},
      {"claude -p\t\"p\"", "claude", "claude -p\t\"p\"", "claude -p\t\"p\""},
      {"claude x -p y --output-format stream-json --verbose", "/b/claude", "claude -p x -p y",
       "claude x y"},
      {"claude --output-format=json --verbose-log", "claude", "claude -p -log", "claude -log"},
      {"env A=1 claude -p x", "/b/claude", "env A=1 claude -p x", "env A=1 claude x"},
      {"npx claude -p \"q\"", "claude", "npx claude -p \"q\"", "npx claude \"q\""},
  };
  for (const auto& [command, path, orchestrated, interactive] : cases) {
    EXPECT_EQ(prepare_claude_orchestrated_command(command, path), orchestrated) << command;
    EXPECT_EQ(prepare_claude_interactive_command(command, path), interactive) << command;
  }
}

TEST_F(AgentCommandTest, StandardInputRuleAndLoginShell) {
  // Overrides the fixture's zsh so every text must end with "exec '/bin/sh'".
  ScopedEnv login{"SHELL", "/bin/sh"};
  struct Case {
    std::string command, binary;
    bool reads_prompt;
  };
  // Redirection happens for a command ending in " -", trailing spaces included, and for codex. A
  // "-" in the middle does not count.
  const Case cases[] = {
      {"aider --yes -", "aider", true}, {"aider --yes -   ", "aider", true},
      {"claude -", "claude", true},     {"aider - --yes", "aider", false},
      {"aider --yes", "aider", false},  {"codex exec", "codex", true},
  };
  for (const auto& [command, binary, reads_prompt] : cases) {
    const std::string text =
        build_agent_shell_command(command, binary, "/t/f'1", AgentMode::kInteractive);
    const bool redirected = text.find(" < '/t/f'\"'\"'1'") != std::string::npos;
    EXPECT_EQ(redirected, reads_prompt) << text;
    EXPECT_TRUE(text.ends_with("; exec '/bin/sh'")) << text;
  }
  // A binary found nowhere keeps its bare word in the text.
  EXPECT_EQ(build_agent_shell_command("nonexistent-tool-zz run", "nonexistent-tool-zz", "/t/f",
                                      AgentMode::kOrchestrated),
            "exec nonexistent-tool-zz run");
}

TEST_F(AgentCommandTest, APromptLongerThanAnArgumentGoesToStandardInputOrIsRefused) {
  // 300 * 1024 = 307200 bytes, reported as "300 KB" in the refusal.
  const std::string long_prompt(300 * 1024, 'x');
  const std::string refusal =
      "This task's description is 300 KB, more than the 128 KB {} can take on its command line. "
      "Shorten it, or put the long part in a file and attach it to the card.";
  const auto refused_for = [&](const std::string& binary) {
    return std::string(refusal).replace(refusal.find("{}"), 2, binary);
  };
  struct Case {
    std::string command, binary;
    AgentMode mode;
    std::string prompt;
    std::optional<PromptPassing> passing;  // nothing: refused
  };
  // Headless Claude with "{{prompt}}" as an argument of its own, double- or single-quoted, moves
  // to standard input. Glued into "--append=" it cannot be left out and is refused, as are
  // interactive Claude and opencode. Codex without a placeholder carries no prompt, so the length
  // does not matter. For aider, 131071 - 40 = 131031 bytes plus the template's other 24 characters
  // is 131055, within the limit.
  const Case cases[] = {
      {kClaudeTemplate, "claude", AgentMode::kOrchestrated, "short", PromptPassing::kArgument},
      {kClaudeTemplate, "claude", AgentMode::kOrchestrated, long_prompt,
       PromptPassing::kStandardInput},
      {"claude -p '{{prompt}}'", "claude", AgentMode::kOrchestrated, long_prompt,
       PromptPassing::kStandardInput},
      {"claude --append={{prompt}}", "claude", AgentMode::kOrchestrated, long_prompt, {}},
      {kClaudeTemplate, "claude", AgentMode::kInteractive, long_prompt, {}},
      {"codex exec -C /w -", "codex", AgentMode::kOrchestrated, long_prompt,
       PromptPassing::kArgument},
      {"opencode run \"{{prompt}}\"", "opencode", AgentMode::kOrchestrated, long_prompt, {}},
      {"aider --message \"{{prompt}}\" --yes", "aider", AgentMode::kOrchestrated,
       std::string(kLongestArgument - 40, 'x'), PromptPassing::kArgument},
  };
  for (const auto& [command, binary, mode, prompt, passing] : cases) {
    auto chosen = choose_prompt_passing(command, prompt, binary, mode);
    if (passing) {
      ASSERT_TRUE(chosen) << command << ": " << chosen.error();
      EXPECT_EQ(*chosen, *passing) << command;
    } else {
      ASSERT_FALSE(chosen) << command;
      EXPECT_EQ(chosen.error(), refused_for(binary));
    }
  }
}

TEST_F(AgentCommandTest, EveryByteOfALongPromptReachesTheTool) {
  // The "prompt-size" fixture, installed under the name claude, reports its longest argument and
  // how many bytes it read from standard input.
  testing::install_fixture("prompt-size", bin, "claude");
  const auto received = [&](const std::string& prompt) {
    auto passing =
        choose_prompt_passing(kClaudeTemplate, prompt, "claude", AgentMode::kOrchestrated);
    EXPECT_TRUE(passing);
    auto injected = inject_prompt_into_command(kClaudeTemplate, prompt, "c1", *passing);
    EXPECT_TRUE(injected) << injected.error();
    ProcessSpec spec{.program = "/bin/sh",
                     .args = {"-c", build_agent_shell_command(
                                        injected->command, "claude", injected->prompt_file,
                                        AgentMode::kOrchestrated, injected->on_standard_input)},
                     .cwd = home.path()};
    auto output = run_process(spec);
    EXPECT_TRUE(output);
    // Standard error is appended so a failure message from the tool shows in the comparison.
    return output->standard_output + output->standard_error;
  };
  // The flags stay arguments; the prompt is all on standard input.
  EXPECT_EQ(received(std::string(300 * 1024, 'x')),
            "longest argument: 20\nstandard input: 307200\n");
  // The longest that still goes as an argument, with the template's flags beside it.
  const std::string fitting(kLongestArgument - std::string_view(kClaudeTemplate).size() + 10, 'y');
  EXPECT_EQ(received(fitting),
            "longest argument: " + std::to_string(fitting.size()) + "\nstandard input: 0\n");
}

}  // namespace
}  // namespace zarn
