#include "util/process_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zarn {
namespace {

// A tree larger than this is ended in rounds: the caller's next attempt finds the rest.
constexpr int kMaxMembers = 2048;
// How long the walk waits for stopped members to settle: passes of about a millisecond each.
constexpr int kMaxPasses = 400;

struct LinuxDirent64 {
  ino64_t inode;
  off64_t offset;
  unsigned short record_length;
  unsigned char type;
  char name[];
};

// "/proc/<pid>/<leaf>" into `out`, without allocating.
void proc_path(pid_t pid, const char* leaf, char (&out)[64]) {
  char digits[16];
  int length = 0;
  for (unsigned value = static_cast<unsigned>(pid); value != 0 || length == 0; value /= 10) {
    digits[length++] = static_cast<char>('0' + value % 10);
  }
  size_t at = 0;
  for (const char* prefix = "/proc/"; *prefix != '\0'; ++prefix) out[at++] = *prefix;
  while (length > 0) out[at++] = digits[--length];
  if (*leaf != '\0') out[at++] = '/';
  while (*leaf != '\0' && at + 1 < sizeof out) out[at++] = *leaf++;
  out[at] = '\0';
}

struct ProcessStatus {
  char state = '?';
  pid_t parent = 0;
  pid_t session = 0;
  uint64_t start_time = 0;
};

// Reads the fields of /proc/<pid>/stat that the tree needs. The command name (field 2) is in
// parentheses and may itself hold spaces and parentheses, so fields are counted after the last
// closing one.
bool read_status(pid_t pid, ProcessStatus& status) {
  char path[64];
  proc_path(pid, "stat", path);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t length;
  do {
    length = ::read(fd, text, sizeof text - 1);
  } while (length < 0 && errno == EINTR);
  ::close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  const char* name_end = nullptr;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == ')') name_end = at;
  }
  if (name_end == nullptr) return false;
  // Fields from 3 on, each after one space.
  int field = 2;
  uint64_t number = 0;
  bool in_number = false;
  for (const char* at = name_end + 1;; ++at) {
    const char c = *at;
    if (c == ' ' || c == '\0' || c == '\n') {
      if (in_number && field == 4) status.parent = static_cast<pid_t>(number);
      if (in_number && field == 6) status.session = static_cast<pid_t>(number);
      if (in_number && field == 22) {
        status.start_time = number;
        return true;
      }
      if (c != ' ') return false;
      ++field;
      number = 0;
      in_number = false;
      continue;
    }
    if (field == 3) {
      status.state = c;
    } else if (c >= '0' && c <= '9') {
      number = number * 10 + static_cast<uint64_t>(c - '0');
      in_number = true;
    }
  }
}

bool settled(char state) {
  // Stopped, traced, or already ended.
  return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

pid_t parse_pid(const char* name) {
  pid_t value = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return 0;
    value = value * 10 + (*name - '0');
  }
  return value;
}

struct Member {
  pid_t pid;
  uint64_t start_time;
};

int index_of(const Member* members, int count, pid_t pid) {
  for (int i = 0; i < count; ++i) {
    if (members[i].pid == pid) return i;
  }
  return -1;
}

// Calls visit(pid, status) for every process /proc lists and can still describe. Only raw system
// calls and a buffer on the stack, so a forked child may use it too. False when /proc cannot be
// opened.
template <typename Visit>
bool for_each_process(Visit visit) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  alignas(LinuxDirent64) char entries[8192];
  while (true) {
    const long length = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (length <= 0) break;
    for (long offset = 0; offset < length;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(entries + offset);
      offset += entry->record_length;
      const pid_t pid = parse_pid(entry->name);
      ProcessStatus status;
      if (pid > 0 && read_status(pid, status)) visit(pid, status);
    }
  }
  ::close(proc);
  return true;
}

void pause_briefly() {
  timespec interval{0, 1000000};
  ::nanosleep(&interval, nullptr);
}

}  // namespace

uint64_t process_start_time(pid_t pid) {
  ProcessStatus status;
  if (pid <= 0 || !read_status(pid, status) || status.state == 'Z' || status.state == 'X') return 0;
  return status.start_time;
}

bool process_is_ours(pid_t pid) {
  char path[64];
  proc_path(pid, "", path);
  struct stat info;
  return pid > 0 && ::stat(path, &info) == 0 && info.st_uid == ::getuid();
}

int end_process_tree(pid_t root, bool including_root) {
  if (root <= 0) return 0;
  Member members[kMaxMembers];
  int count = 0;
  members[count++] = Member{root, process_start_time(root)};
  if (including_root) ::kill(root, SIGSTOP);

  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool grew = false;
    bool all_settled = true;
    const bool walked = for_each_process([&](pid_t pid, const ProcessStatus& status) {
      const int member = index_of(members, count, pid);
      if (member >= 0) {
        if ((member > 0 || including_root) && !settled(status.state)) all_settled = false;
        return;
      }
      if (count < kMaxMembers && index_of(members, count, status.parent) >= 0) {
        members[count++] = Member{pid, status.start_time};
        ::kill(pid, SIGSTOP);
        grew = true;
      }
    });
    if (!walked || (!grew && all_settled)) break;
    if (!grew) pause_briefly();
  }

  int killed = 0;
  for (int i = including_root ? 0 : 1; i < count; ++i) {
    // A member that ended during the walk may have left its pid to an unrelated process.
    ProcessStatus status;
    if (!read_status(members[i].pid, status) || status.start_time != members[i].start_time) {
      continue;
    }
    if (::kill(members[i].pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

int end_session_remains(pid_t session) {
  if (session <= 0) return 0;
  int killed = 0;
  for_each_process([&](pid_t pid, const ProcessStatus& status) {
    if (status.session != session || status.state == 'Z' || status.state == 'X') return;
    if (process_is_ours(pid)) killed += end_process_tree(pid, true);
  });
  return killed;
}

}  // namespace zarn
