/*
 * Derives, creates and vets the per-user private folder, and makes random hexadecimal name parts.
 * private_folder tries mkdir first and, whether the folder was just made or already stood there,
 * passes the path to check_folder, which inspects the entry itself and changes nothing.
 */
#include "util/private_folder.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/environment.h"

namespace zarn {
namespace {

// Four octal digits of the permission bits: a folder with mode 0750 gives "0750"; the buffer fits
// the longest, "7777", and its terminator.
std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Status check_folder(const std::string& path) {
  struct stat info;
  // lstat, so a symbolic link is judged as itself and never followed.
  if (::lstat(path.c_str(), &info) != 0) {
    return Error{"Cannot use Zarn's private folder " + path + ": " + std::strerror(errno)};
  }
  const std::string refused = "Refusing Zarn's private folder " + path + ": ";
  if (S_ISLNK(info.st_mode)) return Error{refused + "it is a symbolic link"};
  if (!S_ISDIR(info.st_mode)) return Error{refused + "it is not a folder"};
  if (info.st_uid != ::geteuid()) {
    return Error{refused + "it belongs to another user (uid " + std::to_string(info.st_uid) + ")"};
  }
  // Any group or other bit refuses: 0700 passes, 0750 does not.
  if ((info.st_mode & 077) != 0) {
    return Error{refused + "other users have access to it (mode " + octal_mode(info.st_mode) +
                 ", expected 0700)"};
  }
  return {};
}

}  // namespace

std::string private_folder_path() {
  std::string path = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    if (auto folder = environment_text_non_empty(name)) {
      path = std::move(*folder);
      break;
    }
  }
  // path is never empty here, since empty variables count as unset; the slash check makes
  // "/var/tmp/" and "/var/tmp" give the same result.
  if (path.back() != '/') path += '/';
  return path + "zarn-" + std::to_string(::geteuid());
}

Result<std::string> private_folder() {
  const std::string path = private_folder_path();
  // On EEXIST the existing entry, whatever it is, goes straight to the checks below untouched.
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The file-creation mask may have taken the owner's own bits away.
    if (::chmod(path.c_str(), 0700) != 0) {
      return Error{"Cannot use Zarn's private folder " + path + ": " + std::strerror(errno)};
    }
  } else if (errno != EEXIST) {
    return Error{"Cannot create Zarn's private folder " + path + ": " + std::strerror(errno)};
  }
  if (auto checked = check_folder(path); !checked) return std::move(checked).take_error();
  return path;
}

Result<std::string> random_hex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  size_t filled = 0;
  while (filled < bytes) {
    const ssize_t got = ::getrandom(random.data() + filled, bytes - filled, 0);
    // Interrupted calls retry; short reads advance filled until every byte has arrived.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{std::string("Cannot get random bytes: ") + std::strerror(errno)};
    filled += static_cast<size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (const unsigned char byte : random) {
    // High half first: the byte 0x3c becomes "3c".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace zarn
