// Whether this machine can confine a run at all: bubblewrap is installed and may make the
// namespaces a confinement needs (user namespaces may be off, or blocked by AppArmor or a
// container). A confined start that cannot be had fails with "Sandbox unavailable: <reason>" and
// nothing starts; it never runs unconfined instead.
//
// The check runs bwrap once with the namespaces and mounts of a confinement around `true`. A
// success is remembered for the life of the process; a failure is checked anew each time, so
// installing bubblewrap needs no restart.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

struct SandboxAvailability {
  bool available = false;
  std::string reason;  // why not, in words for the user; empty when available
};

SandboxAvailability sandbox_availability();

// Error{"Sandbox unavailable: <reason>"} when confinement cannot be had.
Status require_sandbox();

}  // namespace zarn
