// Ending a whole process tree: a process and everything it started, including descendants that
// left its session or process group (setsid, nohup, double forks) and those that ignore SIGTERM
// and SIGHUP.
//
// The tree is found by walking /proc (every process whose parent is already in the tree joins
// it) and frozen top-down with SIGSTOP, so that no member can start anything new while the walk
// goes on; then every member gets SIGKILL. A double-forked grandchild whose parent already ended
// belongs to whoever adopted it: the caller makes sure that is a process it walks from (a child
// subreaper), or it is out of reach.
//
// Everything here is async-signal-safe: no allocation, no locks, only system calls on buffers of
// the caller's stack. So it may run in a child between fork and exec, or after it.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zarn {

// The start time of a process: field 22 of /proc/<pid>/stat, in clock ticks since boot. A pid
// and its start time name one process for good, even after the pid is reused. 0 when there is
// no such process (or it is a zombie, which has ended).
uint64_t process_start_time(pid_t pid);

// True when the process exists and belongs to this process's real user.
bool process_is_ours(pid_t pid);

// Stops and kills every descendant of `root`; with `including_root`, `root` too (first stopped,
// so it can neither reap nor start anything meanwhile). Zombies it leaves are reaped by whoever
// is their parent then. Returns how many processes were killed.
int end_process_tree(pid_t root, bool including_root);

// Ends what is left of a session whose leader has ended: every process whose session id is
// still `session`, each with its tree. While any such process exists the kernel gives the
// number to no new process, so nothing else can be hit. Returns how many processes were killed.
int end_session_remains(pid_t session);

}  // namespace zarn
