/*
 * Tags processes with a unique environment marker and finds them again by scanning every
 * /proc/<pid>/environ for that exact entry. It reads each match's state and command name from
 * /proc/<pid>/stat. The wait helpers poll live() until a count or emptiness holds, and the
 * destructor kills whatever still carries the mark. spawn_shell exports the mark inside its
 * script, so everything the script starts inherits it.
 */
#include "support/marked_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

extern char** environ;

namespace zarn::testing {
namespace {

// What can be read of a /proc file; a process that ends meanwhile leaves what was read so far
// (the stream reader would throw on the ESRCH such a read gives).
std::string read_whole(const std::string& path) {
  std::string text;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return text;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, count);
  ::close(descriptor);
  return text;
}

// State and command name from /proc/<pid>/stat; empty state when unreadable.
void read_stat(const std::string& pid, char& state, std::string& name) {
  const std::string stat = read_whole("/proc/" + pid + "/stat");
  // The command name may hold spaces or ')', so the last ')' bounds it, and the state is two
  // characters past it: "123 (sh) S 1 ..." gives the name "sh" and the state 'S'.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  state = '\0';
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return;
  name = stat.substr(open + 1, close - open - 1);
  state = stat[close + 2];
}

}  // namespace

int MarkedProcesses::spawn_shell(const std::string& script, bool new_session) const {
  std::vector<std::string> texts = {
      "sh", "-c", "ZARN_TREE_MARK=" + mark_ + "; export ZARN_TREE_MARK; " + script};
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // POSIX_SPAWN_SETSID puts the child in a new session and process group of its own.
  if (new_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns an error number instead of setting errno; any nonzero result gives -1.
  return spawned == 0 ? pid : -1;
}

MarkedProcesses::MarkedProcesses() {
  static std::atomic<int> counter = 0;
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) bytes[0] = 0;
  // The pid separates test processes, the counter separates objects within one process, and the
  // random suffix separates runs whose pids repeat.
  mark_ = "zarn-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-";
  // Only the low four bits of each byte are used, one hex digit per byte, so the suffix has 8
  // digits.
  for (unsigned char byte : bytes) mark_ += "0123456789abcdef"[byte & 15];
}

MarkedProcesses::~MarkedProcesses() {
  // Up to five rounds of scanning, killing and pausing 50 ms. Each round scans again, because
  // killed processes may have started children in the meantime. After the fifth round it gives up
  // without reporting.
  for (int round = 0; round < 5; ++round) {
    const auto carriers = live();
    if (carriers.empty()) return;
    for (const auto& carrier : carriers) ::kill(carrier.pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<MarkedProcesses::Carrier> MarkedProcesses::live() const {
  const std::string needle = "ZARN_TREE_MARK=" + mark_;
  std::vector<Carrier> carriers;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return carriers;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    // Only entries whose names are all digits are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = read_whole("/proc/" + pid + "/environ");
    size_t at = environment.find(needle);
    // The whole entry, not a longer mark that starts the same.
    while (at != std::string::npos &&
           ((at > 0 && environment[at - 1] != '\0') ||
            (at + needle.size() < environment.size() && environment[at + needle.size()] != '\0'))) {
      at = environment.find(needle, at + 1);
    }
    if (at == std::string::npos) continue;
    char state;
    std::string name;
    read_stat(pid, state, name);
    // An unreadable stat means the process has gone. Z and X are the zombie and dead states.
    if (state == '\0' || state == 'Z' || state == 'X') continue;
    carriers.push_back({std::stoi(pid), name});
  }
  ::closedir(proc);
  return carriers;
}

bool MarkedProcesses::wait_for(const std::string& name, size_t count,
                               std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    size_t found = 0;
    // Only exact command-name matches are counted.
    for (const auto& carrier : live()) found += carrier.name == name ? 1 : 0;
    if (found >= count) return true;
    // The check comes after a scan, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool MarkedProcesses::wait_until_none(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!live().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string MarkedProcesses::describe() const {
  std::string text;
  for (const auto& carrier : live()) {
    if (!text.empty()) text += ", ";
    text += std::to_string(carrier.pid) + " " + carrier.name;
  }
  return text;
}

}  // namespace zarn::testing
