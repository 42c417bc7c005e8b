#include "util/background_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace zarn {
namespace {

// On Linux the niceness belongs to the thread: PRIO_PROCESS with the thread's id reads or sets
// only it.
id_t own_thread() {
  return static_cast<id_t>(::syscall(SYS_gettid));
}

// Read while the process loads, on its main thread, before any thread could have been lowered.
const int started_at_niceness = ::getpriority(PRIO_PROCESS, own_thread());

}  // namespace

int background_niceness(int started_at) {
  return std::min(started_at + kBackgroundNicenessStep, kLowestNiceness);
}

void run_below_the_desktop() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  const int target = background_niceness(started_at_niceness);
  if (::getpriority(PRIO_PROCESS, own_thread()) < target) {
    ::setpriority(PRIO_PROCESS, own_thread(), target);
  }
}

}  // namespace zarn
