/*
 * Starts a card's headless agent run and carries it out. execute_agent_task checks the sandbox and
 * the prompt, records the run and starts its network. It then prepares the worktree and runs or
 * replays its setup before queueing run_headless_agent on the registry's background runner.
 * run_headless_agent snapshots the workspace, injects the prompt and runs the confined command
 * while an AgentStream reads the tool's events. It turns the outcome into an AgentComplete with
 * usage, an error or success message, and a change verdict that ignores files only the setup
 * touched. Every failure after the run is recorded abandons that record.
 */
#include "agent/headless_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "agent/agent_command.h"
#include "agent/agent_confinement.h"
#include "agent/agent_stream.h"
#include "agent/run_records.h"
#include "agent/stream_formats.h"
#include "core/events.h"
#include "git/commits.h"
#include "git/diff_listing.h"
#include "git/repository.h"
#include "git/repository_lock.h"
#include "git/runner.h"
#include "git/setup_changes.h"
#include "git/worktree.h"
#include "pty/registry.h"
#include "sandbox/run_network.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr std::string_view kClaudeAuthenticationMessage =
    "Agent authentication failed. GUI apps cannot always access CLI OAuth credentials.\n\n"
    "Try one of:\n"
    "\u2022 Run `claude auth login` in Terminal, then retry\n"
    "\u2022 Use \u201cOpen shell\u201d on the card (uses your full shell session)\n"
    "\u2022 Set ANTHROPIC_API_KEY in your shell profile for headless runs";

constexpr std::string_view kCodexAuthenticationMessage =
    "Codex authentication failed. Zarn runs Codex headlessly from the app.\n\n"
    "Try one of:\n"
    "\u2022 Run `codex login` in Terminal, then retry\n"
    "\u2022 Use \u201cOpen shell\u201d on the card\n"
    "\u2022 Check `codex doctor` for auth and config issues";

// Sign-in help, by tool. Words in `any_run` give the help whatever ran; words in `own_run` only
// when the tool itself ran or the output names it, since "not logged in" alone does not say whose
// sign-in failed. The run's own tool is asked first.
struct SignInHelp {
  std::string_view tool;
  std::initializer_list<std::string_view> any_run;
  std::initializer_list<std::string_view> own_run;
  std::string_view advice;
};

// Claude's any_run words bring its advice whatever ran. Codex has no such words, so its advice
// needs a Codex run or "codex" in the text. Its own_run list includes bare "login", which any
// mention of login then matches.
const SignInHelp kSignInHelp[] = {
    {"claude",
     {"failed to authenticate", "401 invalid authentication", "invalid authentication credentials"},
     {"not logged in", "invalid api key", "please run /login", "authentication_error"},
     kClaudeAuthenticationMessage},
    {"codex",
     {},
     {"login", "not logged in", "incorrect api key provided", "401 unauthorized"},
     kCodexAuthenticationMessage},
};

bool mentions_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// `lowered` is the failure's text in lower case.
std::optional<std::string_view> sign_in_help(std::string_view lowered, std::string_view binary) {
  const auto applies = [&](const SignInHelp& help) {
    if (mentions_any(lowered, help.any_run)) return true;
    const bool own = binary == help.tool || lowered.find(help.tool) != std::string_view::npos;
    return own && mentions_any(lowered, help.own_run);
  };
  for (const SignInHelp& help : kSignInHelp) {
    if (help.tool == binary && applies(help)) return help.advice;
  }
  for (const SignInHelp& help : kSignInHelp) {
    if (applies(help)) return help.advice;
  }
  return std::nullopt;
}

std::string changes_message(const std::string& folder) {
  return "Agent completed. Changes are in the worktree \u2014 click Review Diff to merge into "
         "your project folder.\n" +
         folder;
}

std::string untracked_changes_message(const std::string& folder) {
  return "Agent completed with workspace changes that Git does not track (for example empty "
         "folders).\n" +
         folder +
         "\n\nReview Diff may be empty. Check the worktree folder directly, or ask the agent to "
         "create a file inside the folder.";
}

std::string no_changes_message(const std::string& folder) {
  return "Agent finished but no file changes were detected in the worktree:\n" + folder +
         "\n\nZarn runs agents in an isolated worktree. Click Review Diff to merge changes into "
         "your project. If the diff is empty, the agent may not have run shell commands or only "
         "recreated existing paths.";
}

// Any path that stat can read counts, not only a directory.
bool directory_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string lower_ascii(std::string text) {
  // Each byte is cast to unsigned char before tolower, so bytes above 127 are not passed as
  // negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether every file that differs from the base branch is one the setup command left untouched
// since (git/setup_changes.h). No when setup changed nothing, or nothing else can be told.
bool only_setup_files_changed(const std::string& agent_directory, const std::string& base_branch) {
  // The top of the worktree is read first, so the paths compared are relative to it, as git's
  // listings are.
  auto top = run_git_raw(agent_directory, {"rev-parse", "--show-toplevel"});
  if (!top) return false;
  const std::string worktree(trim(*top));
  const std::vector<std::string> untouched = untouched_setup_files(worktree);
  // No setup record means every change is the agent's.
  if (untouched.empty()) return false;
  const auto fork = fork_point(worktree, base_branch);
  if (!fork) return false;
  // Diffing the working tree against the fork point covers both commits and uncommitted edits to
  // tracked files.
  auto tracked = run_git_raw(
      worktree, {"diff", "--name-only", "-z", "--no-renames", "--end-of-options", *fork, "--"});
  if (!tracked) return false;
  // The -z listing is split on NUL, so paths containing spaces or newlines stay whole.
  std::vector<std::string> changed = split_nul_fields(*tracked);
  for (auto& path : list_untracked_files(worktree)) changed.push_back(std::move(path));
  const std::set<std::string> left_out(untouched.begin(), untouched.end());
  // An empty change list also gives true.
  return std::all_of(changed.begin(), changed.end(),
                     [&](const std::string& path) { return left_out.contains(path); });
}

}  // namespace

// A project that is not a repository runs in place: both paths are the project and uses_git is
// false. Otherwise the card's prepared worktree is ensured and the agent directory is resolved
// within it.
Result<AgentWorkspace> resolve_agent_workspace(const std::string& project_path,
                                               const std::string& card_id,
                                               const std::string& branch_name,
                                               const std::string& base_branch,
                                               const WorktreeSetup& setup) {
  const RepositoryFactsScope facts;
  auto project = validate_project_directory(project_path);
  if (!project) return std::move(project).take_error();
  auto is_repository = is_git_repository(*project);
  if (!is_repository) return std::move(is_repository).take_error();
  if (!*is_repository) return AgentWorkspace{*project, *project, false};

  auto worktree = ensure_prepared_worktree(*project, card_id, branch_name, base_branch, setup);
  if (!worktree) return std::move(worktree).take_error();
  auto agent_directory = resolve_agent_cwd(*project, worktree->path);
  if (!agent_directory) return std::move(agent_directory).take_error();
  std::error_code error;
  // The error_code form does not throw, and an existing directory is not an error.
  std::filesystem::create_directories(*agent_directory, error);
  if (error) return Error{error.message()};
  return AgentWorkspace{worktree->path,    *agent_directory,     true,
                        worktree->created, worktree->from_ready, std::move(worktree->head)};
}

// A cancelled setup reports the outcome's own error. Otherwise the reason is the last non-blank
// line. For an exit it starts as "exited with code N" and is replaced by the last non-blank tail
// line. For a failure the first line of the failure text is the fallback, and any later non-blank
// line replaces it: "spawn error\n  \n" gives "Setup failed: spawn error".
Status run_setup_command(PtyRegistry& registry, const std::string& session_id,
                         const std::string& folder, const std::string& command,
                         OrchestratedOptions options) {
  const RunOutcome outcome = registry.run_orchestrated(session_id, folder, command, options);
  if (outcome) return {};
  if (outcome.end == RunOutcome::End::kCancelled) return Error{"Setup failed: " + outcome.error()};
  // The last line it printed, else how it ended.
  std::vector<std::string> lines;
  std::string last_line;
  if (outcome.end == RunOutcome::End::kExited) {
    last_line = "exited with code " + std::to_string(outcome.exit_code);
    lines = outcome.tail;
  } else {
    lines = split(outcome.failure, '\n');
    if (!lines.empty()) {
      last_line = lines.front();
      lines.erase(lines.begin());
    }
  }
  for (const auto& line : lines) {
    if (!trim(line).empty()) last_line = std::string(trim(line));
  }
  return Error{"Setup failed: " + last_line};
}

Status run_worktree_setup(PtyRegistry& registry, EventSink& events, const std::string& card_id,
                          const std::string& folder, const std::string& command,
                          std::vector<std::string> confinement) {
  // The heading precedes the setup's own output on the agent's output channel.
  events.emit_output(kAgentOutputEvent, card_id, "Setup\n");
  OrchestratedOptions options;
  options.confinement = std::move(confinement);
  return run_setup_command(registry, card_id, folder, command, std::move(options));
}

// Only a worktree created in this start and not taken ready, with a non-blank command, runs setup
// here; a ready worktree's setup already ran and is only replayed.
bool needs_setup_command(const AgentWorkspace& workspace, const WorktreeSetup& setup) {
  return workspace.created && !workspace.from_ready && !trim(setup.setup_command).empty();
}

// Gives an empty string when HEAD cannot be read.
std::string snapshot_workspace_head(const std::string& directory) {
  auto head = commit_of(directory, "HEAD");
  return head ? std::move(*head) : std::string();
}

// A git command that fails leaves its field empty, so it looks like a clean tree rather than an
// error.
WorkspaceSnapshot snapshot_workspace(const std::string& directory) {
  const auto output = [&](const std::vector<std::string>& args) {
    auto printed = run_git(directory, args);
    return printed ? std::move(*printed) : std::string();
  };
  return WorkspaceSnapshot{
      .head = snapshot_workspace_head(directory),
      .status = output({"status", "--porcelain", "-z", "--untracked-files=normal"}),
      .untracked = output({"ls-files", "-z", "--others", "--directory", "--exclude-standard"}),
  };
}

// A missing directory gives false. Any difference from the snapshot before, or any dirty or
// untracked entry now, counts unless only setup files changed. Otherwise the verdict rests on
// commits ahead of the base: "3" gives true, "0" or a failed git gives false.
bool workspace_has_changes(const std::string& agent_directory, const std::string& base_branch,
                           const WorkspaceSnapshot& before) {
  if (!directory_exists(agent_directory)) return false;
  const WorkspaceSnapshot after = snapshot_workspace(agent_directory);
  if (after != before || !after.status.empty() || !after.untracked.empty()) {
    return !only_setup_files_changed(agent_directory, base_branch);
  }
  auto ahead =
      run_git(agent_directory, {"rev-list", "--count", "--end-of-options", base_branch + "..HEAD"});
  if (!ahead) return false;
  const std::string_view count = trim(*ahead);
  return !count.empty() && count != "0";
}

// The lowered text and error line are searched for sign-in trouble first, and matching advice
// replaces everything else. Otherwise the message is a heading plus up to five trimmed non-blank
// lines: "Agent failed:" when there is no exit code, else the exit prefix and the code.
std::string format_agent_error(const std::string& text, std::optional<int32_t> exit_code,
                               std::string_view binary,
                               const std::optional<std::string>& error_line) {
  std::string searched = lower_ascii(text);
  if (error_line) searched += "\n" + lower_ascii(*error_line);
  if (auto help = sign_in_help(searched, binary)) return std::string(*help);
  std::vector<std::string> lines;
  for (const auto& line : split(text, '\n')) {
    const std::string_view kept = trim(line);
    if (!kept.empty()) lines.emplace_back(kept);
  }
  // The session's own exit line becomes the heading below; in the tail it would say it twice.
  if (!lines.empty() && starts_with(lines.front(), kAgentExitedPrefix)) lines.erase(lines.begin());
  constexpr size_t kTailLines = 5;
  // With eight lines, the first three are dropped.
  if (lines.size() > kTailLines) lines.erase(lines.begin(), lines.end() - kTailLines);
  // The tool's own error line leads unless the tail already shows it.
  if (error_line && std::find(lines.begin(), lines.end(), *error_line) == lines.end()) {
    // Compared as exact strings against the trimmed tail lines.
    lines.insert(lines.begin(), *error_line);
  }
  const std::string tail = join(lines, "\n");
  const std::string heading = exit_code
                                  ? std::string(kAgentExitedPrefix) + std::to_string(*exit_code)
                                  : std::string("Agent failed:");
  if (tail.empty()) return heading;
  return heading + "\n" + tail;
}

// Each early failure returns with only the message set. Past the run, the usage always comes from
// the stream, whether or not the run succeeded.
AgentComplete run_headless_agent(PtyRegistry& registry, const AgentRunRequest& request,
                                 const AgentWorkspace& workspace) {
  AgentComplete complete;
  complete.card_id = request.card_id;
  const std::string& folder = workspace.agent_directory;
  // A worktree made or taken for this start holds nothing git would report yet; asking would
  // cost a status of every file on the way to the agent.
  const WorkspaceSnapshot before =
      workspace.created
          ? WorkspaceSnapshot{.head = workspace.head.empty() ? snapshot_workspace_head(folder)
                                                             : workspace.head}
          : snapshot_workspace(folder);

  auto passing = choose_prompt_passing(request.agent_command, request.agent_prompt,
                                       request.agent_binary, AgentMode::kOrchestrated);
  if (!passing) {
    complete.message = passing.error();
    return complete;
  }
  auto injected = inject_prompt_into_command(request.agent_command, request.agent_prompt,
                                             request.card_id, *passing);
  if (!injected) {
    complete.message = injected.error();
    return complete;
  }
  auto confined = confine_start(request.project_path, workspace, request.branch_name,
                                request.sandbox, {injected->prompt_file}, request.proxy_socket);
  if (!confined) {
    ::unlink(injected->prompt_file.c_str());
    complete.message = confined.error();
    return complete;
  }
  const std::string shell_text =
      build_agent_shell_command(injected->command, request.agent_binary, injected->prompt_file,
                                AgentMode::kOrchestrated, injected->on_standard_input);
  const StreamFormat* format = find_stream_format(request.agent_binary);
  // An unknown binary gets a stream with no event reader.
  auto stream = std::make_shared<AgentStream>(format ? format->reader : nullptr, folder);
  OrchestratedOptions options;
  options.filter = stream;
  options.idle_timeout_seconds = request.idle_timeout_seconds;
  options.confinement = confinement_of(*confined);
  const RunOutcome outcome =
      registry.run_orchestrated(request.card_id, folder, shell_text, std::move(options));
  ::unlink(injected->prompt_file.c_str());
  // The run's commits reach its branch before anything looks at the branch.
  const Status taken_over = *confined ? (*confined)->finish() : Status{};
  complete.cost_usd = stream->usage().cost_usd;
  complete.input_tokens = stream->usage().input_tokens;
  complete.output_tokens = stream->usage().output_tokens;

  std::optional<std::string> error;
  if (!outcome) {
    const std::string text = outcome.error();
    const std::string_view binary = request.agent_binary;
    // Cancellation and silence pass the outcome's text through as it is, and only cancellation
    // sets cancelled. Exits and failures are formatted with the error line the stream picked out.
    switch (outcome.end) {
      case RunOutcome::End::kCancelled:
        error = text;
        complete.cancelled = true;
        break;
      case RunOutcome::End::kStoppedForSilence:
        error = text;
        break;
      case RunOutcome::End::kExited:
        error = format_agent_error(text, outcome.exit_code, binary, stream->error_line());
        break;
      case RunOutcome::End::kFailed:
        error = format_agent_error(text, std::nullopt, binary, stream->error_line());
        break;
    }
  }

  if (!taken_over && !error) error = taken_over.error();
  complete.has_changes =
      workspace.uses_git ? workspace_has_changes(folder, request.base_branch, before) : true;
  if (error) {
    complete.message = *error;
    return complete;
  }
  complete.success = true;
  if (!workspace.uses_git) {
    complete.message = "Agent completed successfully.";
  } else if (!complete.has_changes) {
    complete.message = no_changes_message(folder);
  } else if (const WorkspaceSnapshot after = snapshot_workspace(folder);
             after.untracked != before.untracked && after.status.empty()) {
    complete.message = untracked_changes_message(folder);
  } else {
    complete.message = changes_message(folder);
  }
  return complete;
}

// Registry and events are captured by reference in the background task, so they must outlive the
// run.
Status execute_agent_task(PtyRegistry& registry, EventSink& events, AgentRunRecords* runs,
                          AgentRunRequest request) {
  const std::string card_id = request.card_id;
  const int64_t started_at = request.started_at;
  // Both checks come before anything is recorded, so a refusal here leaves no record to abandon.
  if (auto available = check_sandbox_available(request.sandbox); !available) return available;
  // A prompt the tool cannot be given is refused before anything is made for it.
  if (auto passing = choose_prompt_passing(request.agent_command, request.agent_prompt,
                                           request.agent_binary, AgentMode::kOrchestrated);
      !passing) {
    return std::move(passing).take_error();
  }
  // Recorded first: a second start of a card whose run goes is refused before it touches the
  // worktree or the running session.
  if (runs) {
    if (auto recorded = runs->start(card_id, request.project_path, started_at); !recorded) {
      return recorded;
    }
  }
  // Used for every failure after recording, so the card's record does not block a later start.
  auto abandoned = [&](Status failure) {
    if (runs) runs->abandon(card_id, started_at);
    return failure;
  };
  // Before the worktree: a run that cannot have its network makes nothing. It lasts as long as
  // the run, setup command included.
  auto network = RunNetwork::start(request.sandbox, request.agent_binary,
                                   [&events, card_id](const std::string& line) {
                                     events.emit_output(kAgentOutputEvent, card_id, line);
                                   });
  if (!network) return abandoned(std::move(network).take_error());
  // Set on the request so the setup's confinement and the agent's confinement both use this run's
  // proxy.
  request.proxy_socket = (*network)->proxy_socket();
  auto workspace = resolve_agent_workspace(request.project_path, request.card_id,
                                           request.branch_name, request.base_branch, request.setup);
  if (!workspace) return abandoned(std::move(workspace).take_error());
  if (workspace->from_ready && !trim(request.setup.setup_command).empty()) {
    // What the setup printed when the worktree was made ready.
    events.emit_output(kAgentOutputEvent, request.card_id, "Setup\n");
    const std::string kept = kept_setup_output(workspace->worktree_path)
                                 .value_or("Done when this worktree was made ready.\n");
    // Each line is emitted with its newline, and a last line without one ends at the final byte.
    // "a\nb" emits "a\n" then "b", and an empty text emits nothing.
    for (size_t start = 0, end; start < kept.size(); start = end + 1) {
      end = kept.find('\n', start);
      if (end == std::string::npos) end = kept.size() - 1;
      events.emit_output(kAgentOutputEvent, request.card_id,
                         std::string_view(kept).substr(start, end + 1 - start));
    }
  }
  // In the start itself, so that a failure is a failed start: the card goes back to Tasks.
  if (needs_setup_command(*workspace, request.setup)) {
    // Made for this start and holding nothing of the user's: the next start prepares it anew.
    const auto start_failed = [&](Status failure) {
      // The repository is locked while the worktree is removed.
      const auto lock = lock_repository(request.project_path);
      remove_worktree_at(request.project_path, workspace->worktree_path);
      return abandoned(std::move(failure));
    };
    auto confined = confine_start(request.project_path, *workspace, request.branch_name,
                                  request.sandbox, {}, request.proxy_socket);
    Status setup =
        confined ? run_worktree_setup(registry, events, request.card_id, workspace->agent_directory,
                                      request.setup.setup_command, confinement_of(*confined))
                 : Status(std::move(confined).take_error());
    // The confinement is finished only after a successful setup, so its result can still fail the
    // start.
    if (setup && confined && *confined) setup = (*confined)->finish();
    if (!setup) return start_failed(std::move(setup));
    // Unnoted, the setup's files would count as the agent's work.
    if (auto noted = record_setup_changes(workspace->worktree_path); !noted) {
      return start_failed(std::move(noted));
    }
  }
  // The task owns the request, the workspace and the network, so the network lasts until the run
  // completes.
  auto started = registry.run_in_background([&registry, &events, runs, request = std::move(request),
                                             workspace = std::move(*workspace),
                                             network = std::move(*network)] {
    const AgentComplete complete = run_headless_agent(registry, request, workspace);
    if (runs) runs->finish(request.started_at, complete);
    events.emit_record(kAgentCompleteEvent, complete);
  });
  // If the background start fails, the record is abandoned and the failure is returned; the
  // prepared worktree is left in place.
  if (!started && runs) runs->abandon(card_id, started_at);
  return started;
}

}  // namespace zarn
