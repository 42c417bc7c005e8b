/*
 * Chooses the folder path from the environment and creates it with mode 0700 if it is absent. Then
 * it inspects whatever stands at the path with lstat and refuses anything but a folder owned by
 * this user with no group or other permission bits.
 */
#include "util/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/environment.h"

namespace zarn {
namespace {

std::string folder_path() {
  if (auto runtime = environment_text_non_empty("XDG_RUNTIME_DIR")) return *runtime + "/zarn";
  const std::string base = environment_text_non_empty("TMPDIR").value_or("/tmp");
  return base + "/zarn-" + std::to_string(::getuid());
}

}  // namespace

Result<std::string> private_runtime_folder() {
  const std::string path = folder_path();
  // EEXIST is accepted for any kind of entry; the checks below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{"Cannot create Zarn's runtime folder " + path + ": " + std::strerror(errno)};
  }
  struct stat info;
  // lstat, not stat, so a symbolic link to a folder is seen as a link and fails the folder check.
  if (::lstat(path.c_str(), &info) != 0) {
    return Error{"Cannot read Zarn's runtime folder " + path + ": " + std::strerror(errno)};
  }
  if (!S_ISDIR(info.st_mode)) {
    return Error{"Zarn's runtime folder " + path + " is not a folder"};
  }
  if (info.st_uid != ::getuid()) {
    return Error{"Zarn's runtime folder " + path + " belongs to another user"};
  }
  // 077 covers every group and other bit, so 0750 or 0701 is refused.
  if ((info.st_mode & 077) != 0) {
    return Error{"Zarn's runtime folder " + path + " is open to other users"};
  }
  return path;
}

}  // namespace zarn
