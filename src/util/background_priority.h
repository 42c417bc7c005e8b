// Work done on the agents' behalf yields the CPU to the page and the desktop.
//
// Agents, the git runs that make and check their worktrees, and the copies and setup commands of
// a start can together want every core for seconds when many cards start at once. The page that
// shows them, and the rest of the desktop, must stay responsive meanwhile, so that work runs
// kBackgroundNicenessStep lower than Zarn was started at (at most the lowest priority there is):
// on an idle machine it runs as fast as ever; on a busy one the page comes first. Zarn started
// under `nice -n 5` yields from 5, to 15, as everything else started there does.
#pragma once

namespace zarn {

inline constexpr int kBackgroundNicenessStep = 10;
inline constexpr int kLowestNiceness = 19;

// The niceness of background work for a process started at `started_at`.
int background_niceness(int started_at);

// Lowers the calling thread to background_niceness() of the niceness the process started at,
// once; the processes and threads it starts afterwards inherit it. The niceness of a thread cannot
// be raised again without privileges, so only threads that do nothing but such work call it. A
// refusal leaves the thread as it was.
void run_below_the_desktop();

}  // namespace zarn
