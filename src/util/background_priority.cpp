#include "util/background_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zarn {

void run_below_the_desktop() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  // On Linux the niceness belongs to the thread: PRIO_PROCESS with the thread's id sets only it.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  if (::getpriority(PRIO_PROCESS, thread) < kBackgroundNiceness) {
    ::setpriority(PRIO_PROCESS, thread, kBackgroundNiceness);
  }
}

}  // namespace zarn
