// Zarn's private folder: one folder per user, for files no other local user may read or replace
// (prompt files, records of running processes).
//
// It is "zarn-<uid>" inside $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp. When missing it is created
// with mode 0700. An existing one is used only when it is a real folder (not a symbolic link),
// owned by this user, with no permission for group or others; anything else is refused with a
// message naming the folder and what is wrong with it, and nothing is written there. Zarn never
// repairs such a folder: another user may have planted it.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

// The private folder's path, without creating or checking anything.
std::string private_folder_path();

// The private folder's path, created or checked as described above.
Result<std::string> private_folder();

// A fresh random name part: `bytes` bytes from getrandom, as lower-case hexadecimal digits. There
// is no weaker fallback: when the kernel gives no random bytes, the operating system's message.
Result<std::string> random_hex(size_t bytes);

}  // namespace zarn
