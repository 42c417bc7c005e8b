// The record of live process trees: which card sessions this Zarn process holds, kept in a file
// of its private folder (util/private_folder.h) so that a later start can end what a
// killed Zarn (SIGKILL, a crash) left behind.
//
// Each Zarn process writes one file, "trees-<pid>-<start time>", listing the root of every live
// tree (a session's keeper, pty/pseudo_terminal.h) as "<pid> <start time>" lines; it is replaced
// whole on every change and removed when the last tree is gone. Start times (field 22 of
// /proc/<pid>/stat) make every check exact: a Zarn process still running keeps its file, and a
// recorded pid now used by another process is never touched.
//
// Thread-safe; best-effort: without a usable private folder nothing is recorded.
#pragma once

#include <sys/types.h>

namespace zarn {

void record_live_tree(pid_t root);
void forget_live_tree(pid_t root);

// Ends every tree recorded by a Zarn process that is no longer running, root included, and
// removes its record. A recorded root that is gone itself leads a session no longer; what is
// left in that session is ended (a descendant that also left the session and lost its parent is
// out of reach then). Returns how many trees were ended.
int end_trees_left_behind();

}  // namespace zarn
