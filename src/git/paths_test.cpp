/*
 * Checks the three path helpers against a temporary folder in which a directory symlink, "link" to
 * "real", makes resolution observable; each test runs a table of cases and reports the failing
 * input beside any mismatch.
 */
#include "git/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::TempDir;

TEST(CanonicalizePath, ResolvesWhatExistsAndKeepsTheRest) {
  TempDir folder;
  std::filesystem::create_directories(folder / "real/inner");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  // The "not-yet" rows check that a missing last component is joined onto its resolved parent with
  // any trailing slash dropped; "missing/not-yet" has no existing parent either, so it comes back
  // exactly as written.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {folder / "link/inner", folder / "real/inner"},
      {folder / "link/inner/../inner/", folder / "real/inner"},
      {folder / "link/not-yet", folder / "real/not-yet"},
      {folder / "link/not-yet/", folder / "real/not-yet"},
      {folder / "missing/not-yet", folder / "missing/not-yet"},
      {"relative-missing", "relative-missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalize_path(c.path), c.expected) << c.path;
}

TEST(PathsEqual, ComparesComponentsThenResolvedPlaces) {
  TempDir folder;
  std::filesystem::create_directories(folder / "real");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  // The first rows name paths that exist nowhere, so they are settled by components alone; the
  // last shows that ".." is not collapsed without resolution, so those two stay unequal.
  const struct {
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"/no/such/place", "/no/such/place/", true},  // decided without the file system
      {"/no//such/place", "/no/such/place", true},
      {"/no/such/a", "/no/such/b", false},
      {folder / "link", folder / "real", true},
      {folder / "link/", folder / "real", true},
      {folder / "real", folder / "missing", false},
      {"/no/such/../such/a", "/no/such/a", false},  // cannot be resolved, written differently
  };
  for (const auto& c : cases) EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(ProjectPathWithinGitRoot, GivesTheSubPathOrRefuses) {
  TempDir folder;
  std::filesystem::create_directories(folder / "app/packages/web");
  std::filesystem::create_directories(folder / "application");
  std::filesystem::create_directory_symlink(folder / "app", folder / "app-link");
  // A trailing slash on the project path still names the root itself, which gives the empty
  // sub-path.
  EXPECT_EQ(*project_path_within_git_root(folder / "app", folder / "app/"), "");
  EXPECT_EQ(*project_path_within_git_root(folder / "app", folder / "app-link/packages/web"),
            "packages/web");
  // "app" is a string prefix of "application" but not a folder above it, so this checks that
  // containment is judged by whole components.
  auto sibling = project_path_within_git_root(folder / "app", folder / "application");
  ASSERT_FALSE(sibling.ok());
  EXPECT_EQ(sibling.error(), "Project path " + folder / "application" +
                                 " is not inside git repository root " + folder / "app");
}

}  // namespace
}  // namespace zarn
