#include "pty/pseudo_terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace zarn {
namespace {

Error system_error() {
  return Error{std::strerror(errno)};
}

// The session id of a process, read from /proc/<pid>/stat (the sixth field, after the command
// name in parentheses, which may itself hold spaces and parentheses).
std::optional<pid_t> session_of(const char* pid_text) {
  std::ifstream stat_file(std::string("/proc/") + pid_text + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string state;
  long parent = 0, group = 0, session = 0;
  if (!(fields >> state >> parent >> group >> session)) return std::nullopt;
  return static_cast<pid_t>(session);
}

void kill_session_members(pid_t session) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    if (session_of(name) == session) ::kill(static_cast<pid_t>(std::atol(name)), SIGKILL);
  }
  ::closedir(proc);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the forked child: only async-signal-safe calls until exec. A failure is reported as
// the errno value over the close-on-exec pipe.
[[noreturn]] void become_terminal_child(int slave, int report, const char* program, char** argv,
                                        char** envp, const char* working_directory) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::signal(signal_number, SIG_DFL);
  }
  int failure = 0;
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) failure = errno;
  if (failure == 0) {
    for (int target = 0; target <= 2; ++target) {
      if (::dup2(slave, target) < 0) failure = errno;
    }
  }
  if (failure == 0) {
    // Descriptors a library opened without close-on-exec must not reach the shell either.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::chdir(working_directory) < 0) failure = errno;
  }
  if (failure == 0) {
    ::execve(program, argv, envp);
    failure = errno;
  }
  ssize_t ignored = ::write(report, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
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
    if (pid_ > 0 && !exit_code_) {
      kill_session();
      wait();
    }
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

TerminalChild::~TerminalChild() {
  if (pid_ > 0 && !exit_code_) {
    kill_session();
    wait();
  }
}

void TerminalChild::kill_session() {
  // Until the child is reaped its pid cannot be reused, so these signals reach only its own.
  if (pid_ <= 0 || exit_code_) return;
  ::kill(-pid_, SIGKILL);
  kill_session_members(pid_);
}

int TerminalChild::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid_, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    exit_code_ = -1;
  } else if (WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_code_ = 128 + WTERMSIG(status);
  } else {
    exit_code_ = -1;
  }
  return *exit_code_;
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

  const pid_t pid = ::fork();
  if (pid < 0) return system_error();
  if (pid == 0) {
    become_terminal_child(slave, report_write.get(), spec.program.c_str(), argv.data(), envp.data(),
                          spec.working_directory.c_str());
  }
  TerminalChild child(pid);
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
