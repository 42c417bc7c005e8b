// The process's limit on open descriptors. The usual soft limit (1,024) is far below what the
// system allows (the hard limit); a server that runs out answers nothing and git calls fail with
// "Too many open files", so Zarn takes all it may at start.
#pragma once

namespace zarn {

// Raises the soft RLIMIT_NOFILE to the hard limit. Failure changes nothing and is not reported:
// the process works on with the limit it had.
void raise_descriptor_limit();

}  // namespace zarn
