/*
 * Lifts the soft open-descriptor limit to the hard one, leaving it alone when the limits cannot be
 * read or already match.
 */
#include "util/descriptor_limit.h"

#include <sys/resource.h>

namespace zarn {

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace zarn
