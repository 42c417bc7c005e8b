// Zarn's private runtime folder: where it keeps what only this user may see and what need not
// outlive the machine's uptime (the record of live process trees).
//
// The folder is "zarn" inside $XDG_RUNTIME_DIR when that is set; otherwise "zarn-<uid>" inside
// $TMPDIR, else /tmp. It is created with mode 0700 when missing. An existing one is used only if
// it is a real folder (not a symbolic link), owned by this user and closed to everyone else;
// anything else is refused with a message naming the path, before anything is written there.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

Result<std::string> private_runtime_folder();

}  // namespace zarn
