// The README of a recovery copy: what the folder holds, what was left out, and how to bring the
// work back by hand when Zarn is not at hand.
#pragma once

#include <string>

#include "git/file_archive.h"
#include "git/recovery_store.h"

namespace zarn {

// `archived` is the plan of ignored-files.tar or files.tar (whichever the copy has; an empty plan
// when neither).
std::string recovery_readme(const RecoveredWork& work, const ArchivePlan& archived);

}  // namespace zarn
