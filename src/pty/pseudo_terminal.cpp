#include "pty/pseudo_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "pty/tree_record.h"
#include "util/process_tree.h"

namespace zarn {
namespace {

// How long the keeper may take to end its tree when asked before Zarn ends it itself.
constexpr auto kKeeperGrace = std::chrono::seconds(2);

// The niceness of a card's process tree (nice(1)'s default).
constexpr int kCardNiceness = 10;
constexpr char kCardNicenessText[] = "10";

Error system_error() {
  return Error{std::strerror(errno)};
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void report_and_exit(int report, int failure) {
  ssize_t ignored = ::write(report, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Agents and what they run (builds, test suites, twenty interpreters starting at once) must not
// starve the board that shows them, nor the rest of the desktop: the card's tree runs at a lower
// priority. A new session is also a scheduling group of its own where the kernel groups by session
// (autogroup), weighing as much as the whole desktop unless the group's own niceness is raised
// too. Either may be refused or absent; the tree then runs as before. Async-signal-safe.
void yield_to_the_desktop() {
  if (::getpriority(PRIO_PROCESS, 0) < kCardNiceness) ::setpriority(PRIO_PROCESS, 0, kCardNiceness);
  const int group = ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
  if (group < 0) return;
  ssize_t ignored = ::write(group, kCardNicenessText, sizeof kCardNicenessText - 1);
  (void)ignored;
  ::close(group);
}

// The shell, in the keeper's child: a process group of its own in the foreground of the
// terminal (as the session leader's would be), the keeper's standard streams (the terminal),
// nothing else open but the close-on-exec report pipe, then exec.
[[noreturn]] void become_shell(int report, const char* program, char** argv, char** envp,
                               const char* working_directory) {
  // Every signal is still blocked, so taking the foreground raises no SIGTTOU.
  if (::setpgid(0, 0) < 0 || ::tcsetpgrp(STDIN_FILENO, ::getpid()) < 0) {
    report_and_exit(report, errno);
  }
  if (report > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(report - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0U, 0U);
  if (::chdir(working_directory) < 0) report_and_exit(report, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  report_and_exit(report, errno);
}

// Runs in the forked child: only async-signal-safe calls. The keeper leads the terminal's session,
// adopts every orphan of the shell's tree (it is a child subreaper) and ends that whole tree when
// the shell ends, when Zarn asks (SIGTERM), when the terminal hangs up (SIGHUP: Zarn closed it)
// or when Zarn itself is gone. Its exit code is the shell's.
[[noreturn]] void keep_session(int slave, int report, pid_t zarn, const char* program, char** argv,
                               char** envp, const char* working_directory) {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::signal(signal_number, SIG_DFL);
  }
  ::prctl(PR_SET_NAME, "zarn-keeper", 0, 0, 0);
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0 ||
      ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) < 0) {
    report_and_exit(report, errno);
  }
  yield_to_the_desktop();
  // A report pipe among the standard descriptors (Zarn started with one closed) would be lost.
  if (report <= STDERR_FILENO) report = ::fcntl(report, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  for (int target = 0; target <= 2; ++target) {
    if (::dup2(slave, target) < 0) report_and_exit(report, errno);
  }
  const pid_t shell = ::fork();
  if (shell < 0) report_and_exit(report, errno);
  if (shell == 0) become_shell(report, program, argv, envp, working_directory);
  ::syscall(SYS_close_range, 3U, ~0U, 0U);

  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGHUP);
  // Zarn's end is noticed by polling: a parent-death signal follows the thread that forked, which
  // may end long before Zarn does.
  const timespec tick{0, 200 * 1000 * 1000};
  int shell_exit = 128 + SIGKILL;
  bool shell_ended = false;
  while (!shell_ended) {
    siginfo_t info;
    const int received = ::sigtimedwait(&waited, &info, &tick);
    if (received == SIGTERM || received == SIGHUP) break;
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped == shell) {
        shell_exit = exit_code_of(status);
        shell_ended = true;
      }
    }
    if (::getppid() != zarn) break;
  }

  end_process_tree(::getpid(), false);
  for (int idle = 1;; ++idle) {
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
    if (reaped == shell && !shell_ended) {
      shell_exit = exit_code_of(status);
      shell_ended = true;
    }
    if (reaped > 0) continue;
    if (reaped < 0 && errno != EINTR) break;  // no child left
    // Something started before it was stopped, or beyond one walk's reach: walk again.
    if (idle % 50 == 0) end_process_tree(::getpid(), false);
    const timespec pause{0, 2 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(shell_exit & 0xff);
}

}  // namespace

Result<PseudoTerminalPair> open_pseudo_terminal(TerminalSize size) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return system_error();
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return system_error();
  char slave_name[128];
  if (::ptsname_r(master.get(), slave_name, sizeof slave_name) != 0) return system_error();
  UniqueFd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return system_error();
  if (auto sized = set_terminal_size(master.get(), size); !sized)
    return std::move(sized).take_error();
  return PseudoTerminalPair{std::move(master), std::move(slave)};
}

Status set_terminal_size(int master, TerminalSize size) {
  winsize window{};
  window.ws_col = size.columns;
  window.ws_row = size.rows;
  if (::ioctl(master, TIOCSWINSZ, &window) != 0) return system_error();
  return {};
}

TerminalChild::TerminalChild(TerminalChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_code_(other.exit_code_) {}

TerminalChild& TerminalChild::operator=(TerminalChild&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !exit_code_) end();
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

TerminalChild::~TerminalChild() {
  if (pid_ > 0 && !exit_code_) end();
}

void TerminalChild::kill_session() {
  // Until the keeper is reaped its pid cannot be reused, so this reaches only our own.
  if (pid_ <= 0 || exit_code_) return;
  ::kill(pid_, SIGTERM);
}

void TerminalChild::end() {
  if (pid_ <= 0 || exit_code_) return;
  kill_session();
  const auto deadline = std::chrono::steady_clock::now() + kKeeperGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (reap(WNOHANG)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The keeper does not answer (stopped, or stuck): end its tree from here.
  end_process_tree(pid_, true);
  wait();
}

int TerminalChild::wait() {
  while (!reap(0)) {
  }
  return *exit_code_;
}

bool TerminalChild::reap(int options) {
  if (exit_code_) return true;
  if (pid_ <= 0) {
    exit_code_ = -1;
    return true;
  }
  int status = 0;
  const pid_t waited = ::waitpid(pid_, &status, options);
  if (waited == 0 || (waited < 0 && errno == EINTR)) return false;
  exit_code_ = waited < 0 ? -1 : exit_code_of(status);
  forget_live_tree(pid_);
  return true;
}

Result<TerminalChild> spawn_on_terminal(const TerminalChildSpec& spec, int slave) {
  std::vector<std::string> argument_texts = {spec.program};
  argument_texts.insert(argument_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> environment_texts = spec.environment;
  std::vector<char*> argv = pointers_to(argument_texts);
  std::vector<char*> envp = pointers_to(environment_texts);

  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return system_error();
  UniqueFd report_read(report_fds[0]);
  UniqueFd report_write(report_fds[1]);

  const pid_t zarn = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return system_error();
  if (pid == 0) {
    keep_session(slave, report_write.get(), zarn, spec.program.c_str(), argv.data(), envp.data(),
                 spec.working_directory.c_str());
  }
  TerminalChild child(pid);
  record_live_tree(pid);
  report_write.reset();
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    child.wait();
    return Error{std::strerror(failure)};
  }
  return child;
}

}  // namespace zarn
