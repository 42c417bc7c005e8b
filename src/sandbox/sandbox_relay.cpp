#include "sandbox/sandbox_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>
#include <optional>

#include "sandbox/byte_pump.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace zarn {

namespace {

// Exit code for any failure before the child runs; a failed exec in the child exits 127 instead.
constexpr int kCannotStart = 125;
// Connections beyond this wait in the listening queue until one ends.
constexpr size_t kMostConnections = 256;
// Signals a parent or a stop sends to the run as a whole; the relay hands them to its child.
constexpr int kPassedOnSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2};

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

struct RelayArgs {
  std::string socket_path;
  uint16_t port = 0;
  std::vector<std::string> command;
};

Result<RelayArgs> parse_args(const std::vector<std::string>& args) {
  const Error usage{"usage: zarn sandbox-relay SOCKET PORT -- COMMAND..."};
  // Expects SOCKET PORT -- COMMAND with at least one word of command, for example {"/tmp/p.sock",
  // "8080", "--", "tool"}.
  if (args.size() < 4 || args[2] != "--") return usage;
  RelayArgs parsed{.socket_path = args[0], .command = {args.begin() + 3, args.end()}};
  if (parsed.socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    return Error{"Socket path too long: " + parsed.socket_path};
  }
  char* end = nullptr;
  // The empty check is needed because strtol on "" leaves *end at the NUL; "80x" fails on *end,
  // and "0" or "70000" on the range.
  const long port = std::strtol(args[1].c_str(), &end, 10);
  if (args[1].empty() || *end != '\0' || port < 1 || port > 65535) {
    return Error{"Not a port number: " + args[1]};
  }
  parsed.port = static_cast<uint16_t>(port);
  return parsed;
}

// An unshared network namespace starts with its loopback down, unless whoever made it (bwrap
// does) brought it up already.
Status bring_loopback_up() {
  UniqueFd probe{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (!probe.valid()) return Error{system_error("Cannot open a socket")};
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(probe.get(), SIOCGIFFLAGS, &request) < 0) {
    return Error{system_error("Cannot read the loopback interface")};
  }
  if (request.ifr_flags & IFF_UP) return {};
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (::ioctl(probe.get(), SIOCSIFFLAGS, &request) < 0) {
    return Error{system_error("Cannot bring the loopback interface up")};
  }
  return {};
}

Result<UniqueFd> listen_on_loopback(uint16_t port) {
  // Non-blocking, so accept4 returns at once rather than waiting when a connection vanished
  // between poll and accept.
  UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!listener.valid()) return Error{system_error("Cannot open a socket")};
  const int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(listener.get(), 64) < 0) {
    return Error{system_error("Cannot listen on 127.0.0.1:" + std::to_string(port))};
  }
  return listener;
}

UniqueFd connect_to_proxy(const std::string& socket_path) {
  UniqueFd connection{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!connection.valid()) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    return {};
  }
  return connection;
}

struct Child {
  pid_t pid = -1;
  UniqueFd pidfd;
};

// child_mask is the mask from before the relay blocked the passed-on signals, restored in the
// child because a signal mask survives exec.
Result<Child> start_child(const std::vector<std::string>& command, const sigset_t& child_mask) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return Error{system_error("Cannot start " + command[0])};
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &child_mask, nullptr);
    ::execvp(argv[0], argv.data());
    // _exit leaves the parent's stdio buffers and exit handlers, copied by fork, untouched.
    const std::string message = system_error("Cannot run " + command[0]) + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(127);
  }
  // The pidfd becomes readable when the child ends, which lets poll wait for the child alongside
  // the sockets; without one, the child is killed and reaped rather than left running unwatched.
  UniqueFd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  if (!pidfd.valid()) {
    const std::string message = system_error("Cannot watch " + command[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Error{message};
  }
  return Child{pid, std::move(pidfd)};
}

// The relay ends as its child did: the same code, or the same signal.
int end_like(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal_number = WTERMSIG(status);
  ::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  // Reached only if raise did not end the process; the value follows the shell's 128 + N, so 143
  // for SIGTERM.
  return 128 + signal_number;
}

int relay(const RelayArgs& args) {
  if (auto up = bring_loopback_up(); !up) {
    std::cerr << "zarn sandbox-relay: " << up.error() << '\n';
    return kCannotStart;
  }
  auto listener = listen_on_loopback(args.port);
  if (!listener) {
    std::cerr << "zarn sandbox-relay: " << listener.error() << '\n';
    return kCannotStart;
  }
  sigset_t passed_on, previous;
  sigemptyset(&passed_on);
  for (int signal_number : kPassedOnSignals) sigaddset(&passed_on, signal_number);
  ::sigprocmask(SIG_BLOCK, &passed_on, &previous);
  UniqueFd signals{::signalfd(-1, &passed_on, SFD_CLOEXEC | SFD_NONBLOCK)};
  auto child = start_child(args.command, previous);
  if (!child) {
    std::cerr << "zarn sandbox-relay: " << child.error() << '\n';
    return kCannotStart;
  }

  // A list never moves its elements, so erasing one pump or appending another leaves the rest in
  // place.
  std::list<BytePump> pumps;
  std::vector<pollfd> entries;
  while (true) {
    entries.clear();
    entries.push_back({child->pidfd.get(), POLLIN, 0});
    entries.push_back({signals.get(), POLLIN, 0});
    // Slots 0 to 2 are fixed; poll skips a negative descriptor, so with 256 pumps running, new
    // connections wait in the backlog of 64. Pump entries follow from slot 3, two per pump, in the
    // order handle() reads them below.
    entries.push_back({pumps.size() < kMostConnections ? listener->get() : -1, POLLIN, 0});
    for (const auto& pump : pumps) {
      const auto wanted = pump.wanted();
      entries.insert(entries.end(), wanted.begin(), wanted.end());
    }
    // On a failure other than EINTR the child is killed and its slot marked ready, so the exit
    // path below reaps it and the relay ends.
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::cerr << "zarn sandbox-relay: " << system_error("poll") << '\n';
      ::kill(child->pid, SIGKILL);
      entries[0].revents = POLLIN;
    }
    // The child's end is handled first and returns at once, so open connections end with the
    // relay.
    if (entries[0].revents) {
      int status = 0;
      while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
      }
      return end_like(status);
    }
    if (entries[1].revents) {
      signalfd_siginfo info{};
      // The signalfd is non-blocking, so this loop drains every pending signal and stops at the
      // first short read.
      while (::read(signals.get(), &info, sizeof info) == sizeof info) {
        // What the kernel sends (a terminal's Ctrl-C, a hang-up) reached the child too.
        if (info.ssi_code <= 0) ::kill(child->pid, static_cast<int>(info.ssi_signo));
      }
    }
    size_t index = 3;
    for (auto it = pumps.begin(); it != pumps.end();) {
      it->handle({entries[index], entries[index + 1]});
      index += 2;
      // erase returns the next element, so removing a finished pump does not skip the one after
      // it.
      it = it->done() ? pumps.erase(it) : std::next(it);
    }
    // Accepting after the pump loop keeps the new pump out of this round's indexes; it first
    // appears in the next poll set.
    if (entries[2].revents) {
      UniqueFd accepted{::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC)};
      if (accepted.valid()) {
        // A connection the proxy cannot take is closed: the tool sees a refused connection.
        UniqueFd upstream = connect_to_proxy(args.socket_path);
        if (upstream.valid()) pumps.emplace_back(std::move(accepted), std::move(upstream));
      }
    }
  }
}

}  // namespace

// A bad command line ends with 125, like any other failure to start.
int run_sandbox_relay(const std::vector<std::string>& args) {
  auto parsed = parse_args(args);
  if (!parsed) {
    std::cerr << "zarn sandbox-relay: " << parsed.error() << '\n';
    return kCannotStart;
  }
  return relay(*parsed);
}

}  // namespace zarn
