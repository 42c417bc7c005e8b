#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/unique_fd.h"

extern char** environ;

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{std::strerror(errno)};
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Owns the spawn attribute objects for the duration of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool same_name(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry[name.size()] == '=' &&
         entry.compare(0, name.size(), name) == 0;
}

// Drains the child's output pipes and feeds its input until both outputs are closed or the
// deadline passes. Returns false when the deadline passed first.
bool pump(UniqueFd& out, UniqueFd& err, UniqueFd& in, std::string_view input, ProcessOutput& output,
          std::optional<Clock::time_point> deadline) {
  size_t input_written = 0;
  char buffer[65536];
  while (out.valid() || err.valid()) {
    pollfd fds[3];
    UniqueFd* owners[3];
    std::string* sinks[3] = {nullptr, nullptr, nullptr};
    nfds_t count = 0;
    if (out.valid()) {
      fds[count] = {out.get(), POLLIN, 0};
      sinks[count] = &output.standard_output;
      owners[count++] = &out;
    }
    if (err.valid()) {
      fds[count] = {err.get(), POLLIN, 0};
      sinks[count] = &output.standard_error;
      owners[count++] = &err;
    }
    if (in.valid()) {
      fds[count] = {in.get(), POLLOUT, 0};
      owners[count++] = &in;
    }
    int timeout_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (ready == 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (sinks[i] == nullptr) {
        const ssize_t wrote =
            ::write(fds[i].fd, input.data() + input_written, input.size() - input_written);
        if (wrote > 0) input_written += static_cast<size_t>(wrote);
        if (wrote < 0 && errno != EAGAIN && errno != EINTR) owners[i]->reset();
        if (input_written >= input.size()) owners[i]->reset();
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        owners[i]->reset();
      }
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    bool replaced = false;
    for (const auto& name : spec.env_unset) replaced = replaced || same_name(text, name);
    for (const auto& [name, value] : spec.env) replaced = replaced || same_name(text, name);
    if (!replaced) entries.push_back(std::move(text));
  }
  for (size_t i = 0; i < spec.env.size(); ++i) {
    bool overridden_later = false;
    for (size_t j = i + 1; j < spec.env.size(); ++j) {
      overridden_later = overridden_later || spec.env[j].first == spec.env[i].first;
    }
    if (!overridden_later) entries.push_back(spec.env[i].first + "=" + spec.env[i].second);
  }
  return entries;
}

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  ignore_sigpipe_once();
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::move(out_pipe).take_error();
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::move(err_pipe).take_error();
  std::optional<Pipe> in_pipe;
  if (spec.stdin_data) {
    auto made = make_pipe();
    if (!made) return std::move(made).take_error();
    in_pipe = std::move(*made);
  }

  SpawnSetup setup;
  if (in_pipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, in_pipe->read_end.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write_end.get(), STDERR_FILENO);
  // The child sees its three standard streams and nothing else, whatever this process (or a
  // library in it) opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd->c_str());

  // The child starts with default signal handling and an empty mask, whatever this process set.
  sigset_t all_signals, no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  if (spec.time_limit) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  std::vector<std::string> argument_text;
  argument_text.push_back(spec.program);
  argument_text.insert(argument_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& argument : argument_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(spec);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool search_path = spec.program.find('/') == std::string::npos;
  const int spawn_error = search_path ? posix_spawnp(&pid, spec.program.c_str(), &setup.actions,
                                                     &setup.attributes, argv.data(), envp.data())
                                      : posix_spawn(&pid, spec.program.c_str(), &setup.actions,
                                                    &setup.attributes, argv.data(), envp.data());
  if (spawn_error != 0) return Error{std::strerror(spawn_error)};

  out_pipe->write_end.reset();
  err_pipe->write_end.reset();
  UniqueFd input_end;
  if (in_pipe) {
    in_pipe->read_end.reset();
    input_end = std::move(in_pipe->write_end);
    ::fcntl(input_end.get(), F_SETFL, O_NONBLOCK);
  }

  ProcessOutput output;
  std::optional<Clock::time_point> deadline;
  if (spec.time_limit) deadline = Clock::now() + *spec.time_limit;
  const std::string_view input = spec.stdin_data ? std::string_view(*spec.stdin_data) : "";
  if (!pump(out_pipe->read_end, err_pipe->read_end, input_end, input, output, deadline)) {
    output.timed_out = true;
    ::kill(-pid, SIGKILL);
    // Whatever the group had already written is still worth keeping; it is dead, so this ends.
    pump(out_pipe->read_end, err_pipe->read_end, input_end, "", output,
         Clock::now() + std::chrono::seconds(1));
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) output.term_signal = WTERMSIG(status);
  return output;
}

}  // namespace zarn
