/*
 * Copies a fixture from the build's fixture folder into a test's folder and makes it executable,
 * returning where it landed.
 */
#include "support/fixtures.h"

#include <filesystem>

namespace zarn::testing {

std::string install_fixture(const std::string& name, const std::string& folder,
                            const std::string& installed_as) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const fs::path target = fs::path(folder) / (installed_as.empty() ? name : installed_as);
  fs::copy_file(fs::path(ZARN_FIXTURES_DIR) / name, target, fs::copy_options::overwrite_existing);
  // Replacing the mode gives exactly rwxr-x--- (0750), whatever the source file's mode was.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  return target.string();
}

}  // namespace zarn::testing
