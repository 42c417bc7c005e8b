#include "git/empty_directories.h"

#include <sys/stat.h>

#include "git/runner.h"

namespace zarn {

Status materialize_empty_directories(const std::string& directory) {
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) return {};
  // sort waits for find's whole listing, so no touch can change what find sees as empty; the
  // reverse order handles nested folders before their parents.
  auto output = run_shell_output(
      "sh",
      {"-c",
       "find . \\( -type d -empty \\) ! -path './.git' ! -path './.git/*' 2>/dev/null | sort -r | "
       "while IFS= read -r dir; do touch \"${dir}/.gitkeep\"; done"},
      directory);
  if (!output) return std::move(output).take_error();
  return {};
}

}  // namespace zarn
