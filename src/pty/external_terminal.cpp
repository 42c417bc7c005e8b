/*
 * Opens an agent in a terminal window of its own. A shell line is built that enters the agent
 * directory and runs the resolved binary with the trimmed prompt. A terminal program is picked,
 * TERMINAL first and then a fixed list, and the first one found on disk wins. The line is wrapped
 * in the login shell behind that terminal's run arguments. The terminal is spawned in its own
 * session and watched for a grace period: if it ends in that time, its exit status and printed
 * output decide the answer; if it is still running, it counts as started and a detached thread
 * drains and reaps it.
 */
#include "pty/external_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "env/shell_environment.h"
#include "env/tool_lookup.h"
#include "util/environment.h"
#include "util/process.h"
#include "util/shell_words.h"
#include "util/text.h"
#include "util/unique_fd.h"

extern char** environ;

namespace zarn {
namespace {

// Every error message this file returns starts with this prefix.
constexpr std::string_view kFailurePrefix = "Failed to open Terminal: ";

// How long a terminal that is still running counts as started: long enough to catch one that
// fails at once (no display, a bad option), short enough not to keep the user waiting.
constexpr auto kStartGrace = std::chrono::milliseconds(1500);

// A terminal name, matched against a program's base name, and the arguments placed between the
// terminal's path and the shell it should run.
struct TerminalProgram {
  std::string_view name;
  std::vector<std::string> run_arguments;  // what comes before the program it should run
};

// Candidates are tried in this order after TERMINAL. An empty run_arguments means the terminal
// takes the program to run directly as its trailing arguments.
const std::vector<TerminalProgram>& known_terminals() {
  static const std::vector<TerminalProgram> terminals = {
      {"x-terminal-emulator", {"-e"}},
      {"gnome-terminal", {"--"}},
      {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},
      {"kitty", {}},
      {"alacritty", {"-e"}},
      {"wezterm", {"start", "--"}},
      {"foot", {}},
      {"xterm", {"-e"}},
  };
  return terminals;
}

std::vector<std::string> run_arguments_for(const std::string& program) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is kept;
  // "/usr/bin/konsole" becomes "konsole" and gets {"-e"}.
  const std::string name = program.substr(program.rfind('/') + 1);
  for (const auto& terminal : known_terminals()) {
    if (terminal.name == name) return terminal.run_arguments;
  }
  // A terminal not in the list, such as one named by TERMINAL, is assumed to take -e.
  return {"-e"};
}

std::optional<std::string> locate(const std::string& program) {
  // A name containing a slash is taken as a path and is accepted only if it exists as a regular
  // file; nothing is searched.
  if (program.find('/') != std::string::npos) {
    struct stat info;
    if (::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return program;
    return std::nullopt;
  }
  // Search order: user folders, then system folders, then the PATH entries; find_binary_in_dirs
  // picks the match among them.
  std::vector<std::string> folders = user_cli_search_dirs();
  for (auto& folder : system_cli_search_dirs()) folders.push_back(std::move(folder));
  if (auto path = environment_text("PATH")) {
    for (auto& folder : split(*path, ':')) {
      // Empty PATH entries, as in "a::b", are dropped rather than searched.
      if (!folder.empty()) folders.push_back(std::move(folder));
    }
  }
  return find_binary_in_dirs(program, folders);
}

// Drains the terminal's output and reaps it, for a terminal that outlives the grace period.
void reap_in_background(pid_t pid, UniqueFd output) {
  // The thread owns the read end, moved in, and is detached, so the caller returns at once.
  std::thread([pid, output = std::move(output)] {
    char buffer[4096];
    while (true) {
      pollfd watched{output.get(), POLLIN, 0};
      if (::poll(&watched, 1, -1) < 0 && errno != EINTR) break;
      const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
      // Keeps reading on data, EINTR or EAGAIN (the descriptor is non-blocking); stops at end of
      // output, once every writer has closed the pipe, or on any other error.
      if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) continue;
      break;
    }
    // Reaps the terminal, retrying on EINTR, so it does not stay a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

Status launch_terminal(const std::vector<std::string>& command) {
  int fds[2];
  // Close-on-exec keeps Zarn's own ends out of the child; the child gets its copies only through
  // the dup2 actions onto 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return Error{std::string(kFailurePrefix) + std::strerror(errno)};
  UniqueFd output(fds[0]);
  UniqueFd output_write(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Standard input is /dev/null; standard output and error both go to the pipe, so error text can
  // be reported.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output_write.get(), STDERR_FILENO);
  // The window outlives Zarn: it must hold none of Zarn's descriptors (a listening socket would
  // keep Zarn's port taken).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // All signals are reset to their defaults and none are blocked, so ignored or blocked signals
  // inherited from Zarn do not carry over to the terminal.
  sigset_t all_signals, no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  // A session of its own: the window must survive Zarn and never share its signals.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // A copy gives writable char* for argv; texts[0] is already a full path, and posix_spawn does
  // not search PATH.
  std::vector<std::string> texts = command;
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawn_error =
      ::posix_spawn(&pid, texts[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent drops its write end, so end of output on the pipe means every process in the
  // child's tree has closed it.
  output_write.reset();
  if (spawn_error != 0) return Error{std::string(kFailurePrefix) + std::strerror(spawn_error)};
  // Something the terminal started may hold the pipe open after the terminal itself has ended.
  ::fcntl(output.get(), F_SETFL, O_NONBLOCK);

  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + kStartGrace;
  bool output_open = true;
  while (true) {
    int status = 0;
    // WNOHANG: checks whether the terminal has ended without blocking the grace loop.
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      // Whatever it printed before it ended is still in the pipe.
      char buffer[4096];
      ssize_t got;
      // Reads until the non-blocking pipe is empty (read returns -1 with EAGAIN) or has already
      // hit end of output.
      while (output_open && (got = ::read(output.get(), buffer, sizeof buffer)) > 0) {
        printed.append(buffer, static_cast<size_t>(got));
      }
      // Exit 0 within the grace counts as success, for a terminal that hands its window off and
      // returns; a non-zero exit or a signal fails with its trimmed output.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return Error{std::string(kFailurePrefix) + std::string(trim(decode_utf8_lossy(printed)))};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Still running when the grace runs out: counted as started.
    if (left.count() <= 0) break;
    pollfd watched{output.get(), POLLIN, 0};
    // Each wait is capped at 20 ms, so an exit is noticed within about 20 ms; with 7 ms left, it
    // waits 7.
    const int wait_ms = static_cast<int>(std::min<long>(left.count(), 20));
    if (output_open && ::poll(&watched, 1, wait_ms) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
      if (got > 0) printed.append(buffer, static_cast<size_t>(got));
      if (got == 0) output_open = false;
    } else if (!output_open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
  }
  reap_in_background(pid, std::move(output));
  return {};
}

}  // namespace

// Produces cd <quoted directory> && <quoted binary>, plus a quoted prompt argument only when the
// trimmed prompt is not blank.
std::string external_terminal_line(const std::string& agent_directory,
                                   const std::string& resolved_binary, const std::string& prompt) {
  std::string line = "cd " + quote_shell_word(decode_utf8_lossy(agent_directory)) + " && " +
                     quote_shell_word(resolved_binary);
  const std::string_view trimmed = trim(prompt);
  if (!trimmed.empty()) line += " " + quote_shell_word(trimmed);
  return line;
}

std::optional<std::vector<std::string>> external_terminal_command(const std::string& line) {
  std::vector<std::string> candidates;
  // A TERMINAL that names a listed program makes it appear twice; the first candidate that is
  // located wins.
  if (auto chosen = environment_text_non_empty("TERMINAL")) candidates.push_back(*chosen);
  for (const auto& terminal : known_terminals()) candidates.emplace_back(terminal.name);
  for (const auto& candidate : candidates) {
    auto program = locate(candidate);
    if (!program) continue;
    std::vector<std::string> command = {*program};
    for (auto& argument : run_arguments_for(*program)) command.push_back(std::move(argument));
    const std::string shell = login_shell();
    // The final result is terminal path, run arguments, shell, -lc, then the line followed by ";
    // exec <shell> -l". The ";" starts the login shell even when the agent fails, which keeps the
    // window usable.
    command.insert(command.end(),
                   {shell, "-lc", line + "; exec " + quote_shell_word(shell) + " -l"});
    return command;
  }
  return std::nullopt;
}

Status open_agent_in_external_terminal(const std::string& agent_directory,
                                       const std::string& agent_binary, const std::string& prompt) {
  // The binary is resolved before quoting, so the line names the resolved path.
  const std::string line =
      external_terminal_line(agent_directory, resolve_cli_path(agent_binary), prompt);
  auto command = external_terminal_command(line);
  if (!command) {
    return Error{std::string(kFailurePrefix) +
                 "No terminal program found. Set TERMINAL to the terminal you use."};
  }
  return launch_terminal(*command);
}

}  // namespace zarn
