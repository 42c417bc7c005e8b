/*
 * Chooses the data directory from three environment variables in order of preference and returns
 * only a path; nothing on disk is read or made.
 */
#include "util/data_directory.h"

#include "util/environment.h"

namespace zarn {

Result<std::filesystem::path> data_directory() {
  if (auto explicit_directory = environment_text_non_empty("ZARN_DATA_DIR")) {
    return std::filesystem::path(*explicit_directory);
  }
  // Skipped unless absolute, so "relative/xdg" falls through to HOME.
  if (auto data_home = environment_text_non_empty("XDG_DATA_HOME");
      data_home && data_home->starts_with('/')) {
    return std::filesystem::path(*data_home) / "zarn";
  }
  if (auto home = environment_text_non_empty("HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / "zarn";
  }
  return Error{"Cannot find the data directory: neither ZARN_DATA_DIR nor HOME is set"};
}

}  // namespace zarn
