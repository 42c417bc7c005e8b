// The folders of the board's other projects, which a confined run must not see: each project's
// folder and the "zarn-worktrees" folder beside its repository's top, as the board file in the
// data folder ("zarn-board.json") names them in its "projectPath" values. The file is read again
// only when its size or modification time changed.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// Every project of the board but `own_project` (nor one holding it, nor one of the same
// repository); nothing when the board file is missing or unreadable.
std::vector<std::string> other_project_folders(const std::string& data_dir,
                                               const std::string& own_project);

}  // namespace zarn
