/*
 * Checks list_directory against real folders, files and links made in a temporary directory,
 * comparing the returned DirEntry values (name, joined path, folder flag) or the error text;
 * names_of cuts a listing down to names where only order and filtering matter.
 */
#include "files/directory_listing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Keeps only the names, in listing order, so a test can check sorting and filtering without
// spelling out paths.
std::vector<std::string> names_of(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

// Hidden entries (.git, .env) and node_modules are dropped; src comes first as the only folder,
// then files sort without regard to case, so a.txt precedes B.txt and README.md.
TEST(ListDirectory, FoldersFirstThenNamesIgnoringCaseWithoutHiddenOrGeneratedFolders) {
  TempDir dir;
  for (const char* folder : {"src", "node_modules", ".git"}) fs::create_directory(dir / folder);
  for (const char* file : {".env", "README.md", "a.txt", "B.txt"}) write_file(dir / file, "x");

  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(names_of(*entries), (std::vector<std::string>{"src", "a.txt", "B.txt", "README.md"}));
  EXPECT_EQ(entries->at(0), (DirEntry{"src", dir / "src", true}));
  EXPECT_EQ(entries->at(1), (DirEntry{"a.txt", dir / "a.txt", false}));
}

// Skipping goes by exact name and kind: the file build and the folder Build both stay, folder
// first, while the other folders made here vanish; outer shows that build is dropped when it is a
// folder.
TEST(ListDirectory, SkipsGeneratedFoldersOnlyByExactNameAndOnlyWhenFolders) {
  TempDir dir;
  write_file(dir / "build", "a file, not output");
  fs::create_directory(dir / "Build");
  fs::create_directory(dir / "zarn-worktrees");
  fs::create_directory(dir / "oskel-worktrees");
  fs::create_directory(dir / "target");
  fs::create_directory(dir / "__pycache__");
  fs::create_directory(dir / "dist");

  TempDir outer;
  fs::create_directory(outer / "build");
  fs::create_directory(outer / "kept");

  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{"Build", dir / "Build", true},
                                             {"build", dir / "build", false}}));
  auto outer_entries = list_directory(outer.path());
  ASSERT_TRUE(outer_entries) << outer_entries.error();
  EXPECT_EQ(names_of(*outer_entries), std::vector<std::string>{"kept"});
}

// A symbolic link to a folder gets is_dir false and so sorts after the real folder, yet listing
// the link path itself succeeds and shows the empty folder behind it.
TEST(ListDirectory, LinkToFolderIsListedAsFile) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");

  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries,
            (std::vector<DirEntry>{{"real", dir / "real", true}, {"link", dir / "link", false}}));
  // The folder itself may be reached through a link.
  auto through_link = list_directory(dir / "link");
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_TRUE(through_link->empty());
}

// Surrounding spaces and a newline are trimmed, and a trailing slash does not yield a doubled
// separator in each entry's path.
TEST(ListDirectory, TrimsThePathAndJoinsNamesOnce) {
  TempDir dir;
  write_file(dir / "notes.txt", "x");
  for (const std::string& given : {"  " + dir.path() + " \n", dir.path() + "/"}) {
    auto entries = list_directory(given);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, (std::vector<DirEntry>{{"notes.txt", dir / "notes.txt", false}})) << given;
  }
}

// A regular file, a missing path and a path of only spaces all fail with the same message.
TEST(ListDirectory, RefusesWhatIsNoFolder) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  for (const std::string& path : {dir / "file.txt", dir / "missing", std::string("   ")}) {
    auto entries = list_directory(path);
    ASSERT_FALSE(entries) << path;
    EXPECT_EQ(entries.error(), "Path is not a directory");
  }
}

// The lone byte that is not UTF-8 becomes the three bytes of the replacement character, and the
// rest of the name is kept.
TEST(ListDirectory, NamesThatAreNotUtf8AreDecodedWithReplacement) {
  TempDir dir;
  write_file(dir.path() + "/caf\xe9.txt", "x");
  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->at(0).name, "caf\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace zarn
