/*
 * Starts child processes with posix_spawn, collects their output, and watches children left
 * running. run_process wires pipes to the standard streams, spawns, closes this process's copies
 * of the child's ends, lets pump feed input and drain both outputs in one poll loop, then waits
 * for the exit status. start_lasting_process watches a pidfd and one merged output pipe for the
 * grace period, then hands both to the process-wide LastingChildren, whose single thread drains
 * and reaps them.
 */
#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "util/unique_fd.h"

extern char** environ;

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

// Without this, writing to a child that closed its input would raise SIGPIPE and end this process;
// ignored, the write fails with EPIPE, which pump takes as a closed input.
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
  // Close-on-exec keeps both ends out of every child; a child gets an end only through a dup2
  // action, whose copy does not carry the flag.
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

// Whether entry sets name: "PATH=/bin" matches "PATH", "PATHX=1" does not; the size test keeps the
// '=' lookup in range.
bool same_name(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry[name.size()] == '=' &&
         entry.compare(0, name.size(), name) == 0;
}

// Drains the child's output pipes and feeds its input until both outputs are closed or the
// deadline passes. Returns false when the deadline passed first.
bool pump(UniqueFd& out, UniqueFd& err, UniqueFd& in, std::string_view input, ProcessOutput& output,
          std::optional<Clock::time_point> deadline) {
  // Bytes of input already sent, so a partial write resumes where it stopped.
  size_t input_written = 0;
  char buffer[65536];
  // Only the outputs keep the loop going: once both close, input the child never read is dropped.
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
    // Recomputed each round from the deadline: with 300 ms allowed and 120 ms spent, poll gets 180
    // ms; -1 waits without limit.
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
        // The input end is non-blocking, so EAGAIN only means the pipe is full; any other error,
        // EPIPE after the child closed its input included, stops feeding.
        if (wrote < 0 && errno != EAGAIN && errno != EINTR) owners[i]->reset();
        // Closing the end once all is written gives the child end of file; empty input closes it
        // on the first writable round.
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

// Reads what the descriptor holds now into `sink`, without waiting; closes it at its end.
void read_available(UniqueFd& descriptor, std::string* sink) {
  // Callers pass non-blocking descriptors, so EAGAIN ends the loop at an empty pipe and leaves the
  // descriptor open; a null sink discards what is read.
  char buffer[4096];
  while (descriptor.valid()) {
    const ssize_t got = ::read(descriptor.get(), buffer, sizeof buffer);
    if (got > 0) {
      if (sink != nullptr) sink->append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || errno != EAGAIN) descriptor.reset();
    return;
  }
}

// Waits for the child of the handle (a pidfd) to end, and records how it ended.
void reap(const UniqueFd& child, ProcessOutput& output) {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(child.get()), &info, WEXITED) < 0 && errno == EINTR) {
  }
  // si_status holds the exit code for a normal exit and the signal number for a kill or core dump.
  if (info.si_code == CLD_EXITED) output.exit_code = info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) output.term_signal = info.si_status;
}

// The children start_lasting_process let run on. One thread, started with the first, drains
// their output and reaps them; the destructor (at this process's exit) stops and joins it.
class LastingChildren {
 public:
  LastingChildren() = default;
  LastingChildren(const LastingChildren&) = delete;
  LastingChildren& operator=(const LastingChildren&) = delete;
  ~LastingChildren() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (watcher_.joinable()) watcher_.join();
  }

  void adopt(UniqueFd child, UniqueFd output) {
    std::lock_guard lock(mutex_);
    // The eventfd and the watcher thread are made with the first child, the eventfd first because
    // watch polls it from its first round.
    if (!wake_.valid()) wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    children_.push_back({std::move(child), std::move(output)});
    if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    wake_locked();
  }

 private:
  struct Child {
    UniqueFd handle;  // a pidfd, until the child is reaped
    UniqueFd output;
  };

  void wake() {
    std::lock_guard lock(mutex_);
    wake_locked();
  }
  void wake_locked() {
    if (!wake_.valid()) return;
    // Adds one to the eventfd's counter, which keeps it readable until the watcher reads the
    // counter back to zero.
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  void watch() {
    std::vector<pollfd> watched;
    while (true) {
      // Slot 0 is the eventfd, then two per child: 1 + 2i its handle, 2 + 2i its output. A closed
      // descriptor keeps its slot as -1, which poll skips, so the index arithmetic holds.
      watched.clear();
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        watched.push_back({wake_.get(), POLLIN, 0});
        for (const auto& child : children_) {
          watched.push_back({child.handle.valid() ? child.handle.get() : -1, POLLIN, 0});
          watched.push_back({child.output.valid() ? child.output.get() : -1, POLLIN, 0});
        }
      }
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      uint64_t count;
      (void)!::read(wake_.get(), &count, sizeof count);
      std::lock_guard lock(mutex_);
      // Only this thread removes children, so the first entries are still the ones watched.
      for (size_t index = 0; 2 + 2 * index < watched.size(); ++index) {
        Child& child = children_[index];
        if (watched[2 + 2 * index].revents != 0) read_available(child.output, nullptr);
        if (watched[1 + 2 * index].revents != 0) {
          ProcessOutput ignored;
          // The pidfd became readable because the child exited, so waitid returns at once.
          reap(child.handle, ignored);
          child.handle.reset();
        }
      }
      // A child leaves only when reaped and its output closed; one whose pipe is still held by
      // something it started stays until that closes.
      std::erase_if(children_, [](const Child& child) {
        return !child.handle.valid() && !child.output.valid();
      });
    }
  }

  std::mutex mutex_;  // guards everything below but the thread's own poll
  bool stopping_ = false;
  UniqueFd wake_;  // an eventfd
  std::vector<Child> children_;
  std::thread watcher_;
};

// A function-local static: made on first use and destroyed at exit, when its destructor stops and
// joins the watcher.
LastingChildren& lasting_children() {
  static LastingChildren children;
  return children;
}

// Starts the child of `spec` with the streams `setup` already maps, in its working directory,
// with default signal handling and an empty signal mask whatever this process set.
Result<pid_t> spawn(const ProcessSpec& spec, SpawnSetup& setup, short flags) {
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd->c_str());
  sigset_t all_signals, no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  // Every signal back to its default and none blocked, so the SIGPIPE this process ignores and any
  // mask it set do not carry into the child.
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setflags(&setup.attributes,
                           flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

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
  // A bare name such as "sh" is searched on PATH by posix_spawnp; "./sh" or "/bin/sh" is used as
  // given.
  const bool search_path = spec.program.find('/') == std::string::npos;
  const int spawn_error = search_path ? posix_spawnp(&pid, spec.program.c_str(), &setup.actions,
                                                     &setup.attributes, argv.data(), envp.data())
                                      : posix_spawn(&pid, spec.program.c_str(), &setup.actions,
                                                    &setup.attributes, argv.data(), envp.data());
  if (spawn_error != 0) return Error{std::strerror(spawn_error)};
  return pid;
}

}  // namespace

// Keeps each inherited entry whose name is neither unset nor overridden, then appends the
// overrides, for each name only its last: inherited A=0 with env {A=1, A=2} gives a single A=2 at
// the end.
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
  // Input gets a pipe only when some is given; otherwise /dev/null, so the child reads end of file
  // at once instead of this process's own input.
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
  short flags = 0;
  // Group 0 makes the child lead a new group whose id is its pid, so kill(-pid) at the deadline
  // reaches everything it started in that group.
  if (spec.time_limit) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  auto spawned = spawn(spec, setup, flags);
  if (!spawned) return std::move(spawned).take_error();
  const pid_t pid = *spawned;

  // While this process holds the write ends, the outputs never reach end of file and pump would
  // wait until the deadline or for ever.
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();
  UniqueFd input_end;
  if (in_pipe) {
    // With this read end closed, a child that closes its input makes later writes fail with EPIPE;
    // the write end is made non-blocking so a full pipe cannot stall pump while outputs wait.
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
  // Both outputs closing does not mean the child has exited, so this blocks until it has; after a
  // timeout the kill makes that prompt.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) output.term_signal = WTERMSIG(status);
  return output;
}

Result<std::optional<ProcessOutput>> start_lasting_process(const ProcessSpec& spec,
                                                           std::chrono::milliseconds grace) {
  ignore_sigpipe_once();
  auto output_pipe = make_pipe();
  if (!output_pipe) return std::move(output_pipe).take_error();
  SpawnSetup setup;
  // Both output streams share one write end, so their text arrives interleaved in the order
  // written.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, output_pipe->write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, output_pipe->write_end.get(), STDERR_FILENO);
  // It outlives this process: it must hold none of its descriptors (a listening socket would
  // keep the port taken).
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // A session of its own, so signals aimed at this process's group or terminal do not reach the
  // child.
  auto spawned = spawn(spec, setup, POSIX_SPAWN_SETSID);
  if (!spawned) return std::move(spawned).take_error();
  output_pipe->write_end.reset();
  UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, *spawned, 0)));
  // Without a handle the child could be neither watched nor adopted, so it is killed and reaped
  // before the error returns.
  if (!child.valid()) {
    const std::string reason = std::strerror(errno);
    ::kill(*spawned, SIGKILL);
    while (::waitpid(*spawned, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error{reason};
  }
  // Something the child started may hold the pipe open after the child itself has ended.
  UniqueFd output = std::move(output_pipe->read_end);
  ::fcntl(output.get(), F_SETFL, O_NONBLOCK);

  ProcessOutput ended;
  const auto deadline = Clock::now() + grace;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd watched[2] = {{child.get(), POLLIN, 0}, {output.valid() ? output.get() : -1, POLLIN, 0}};
    // A poll failure other than EINTR ends the watch early, and the child is adopted as still
    // running.
    if (::poll(watched, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (watched[1].revents != 0) read_available(output, &ended.standard_output);
    if (watched[0].revents != 0) {
      // Whatever it printed before it ended is still in the pipe.
      read_available(output, &ended.standard_output);
      reap(child, ended);
      return std::optional<ProcessOutput>(std::move(ended));
    }
  }
  lasting_children().adopt(std::move(child), std::move(output));
  return std::optional<ProcessOutput>();
}

}  // namespace zarn
