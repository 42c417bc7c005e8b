/*
 * Tests where the private folder lies, that it is created owner-only under any umask and then
 * reused, that entries planted at its name are refused untouched, and the shape of random_hex. The
 * folder tests point XDG_RUNTIME_DIR at a TempDir so the folder is made there.
 */
#include "util/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The name private_folder_path appends, built the same way from the effective uid.
const std::string kFolderName = "zarn-" + std::to_string(::geteuid());

// lstat keeps a planted link's own mode rather than its target's; only the permission bits are
// returned.
mode_t mode_of(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateFolder, LiesInTheRuntimeFolderElseTheTemporaryFolderElseTmp) {
  const struct {
    std::optional<std::string> runtime, temporary;
    std::string expected;
  } cases[] = {
      {"/run/user/1000", "/var/tmp", "/run/user/1000/" + kFolderName},
      {"", "/var/tmp/", "/var/tmp/" + kFolderName},
      {std::nullopt, "/var/tmp", "/var/tmp/" + kFolderName},
      {std::nullopt, std::nullopt, "/tmp/" + kFolderName},
  };
  // The second case checks two rules at once: an empty XDG_RUNTIME_DIR falls through, and TMPDIR's
  // trailing slash is not doubled.
  for (const auto& c : cases) {
    ScopedEnv runtime{"XDG_RUNTIME_DIR", c.runtime};
    ScopedEnv temporary{"TMPDIR", c.temporary};
    EXPECT_EQ(private_folder_path(), c.expected);
  }
}

TEST(PrivateFolder, IsCreatedForTheOwnerAloneWhateverTheMask) {
  TempDir temp;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", temp.path()};
  // Mask 0377 turns mkdir's 0700 into 0700 & ~0377 = 0400, so only the chmod that follows mkdir
  // can yield the 0700 checked below; the old mask is restored straight after.
  const mode_t previous_mask = ::umask(0377);
  auto folder = private_folder();
  ::umask(previous_mask);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, temp / kFolderName);
  EXPECT_EQ(mode_of(*folder), 0700u);
  // A second call must accept the folder the first one made.
  auto again = private_folder();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *folder);
}

// Whatever stands at the folder's name and is not a private folder of this user is refused as it
// is: nothing is repaired, followed or written into.
TEST(PrivateFolder, RefusesWhatAnotherUserCouldHavePlanted) {
  TempDir temp;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", temp.path()};
  const std::string path = temp / kFolderName;
  const std::string elsewhere = temp / "elsewhere";
  fs::create_directory(elsewhere);
  // The link's target is itself owner-only, so the link case can fail only for being a link.
  fs::permissions(elsewhere, fs::perms::owner_all);
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"open to everyone",
       [&] {
         fs::create_directory(path);
         ::chmod(path.c_str(), 0777);
       },
       "other users have access to it (mode 0777, expected 0700)"},
      {"readable by the group",
       [&] {
         fs::create_directory(path);
         ::chmod(path.c_str(), 0750);
       },
       "other users have access to it (mode 0750, expected 0700)"},
      {"a symbolic link to a private folder",
       [&] { fs::create_directory_symlink(elsewhere, path); }, "it is a symbolic link"},
      {"a file", [&] { testing::write_file(path, "planted"); }, "it is not a folder"},
  };
  // Giving a folder to another owner needs root, so this case is added only when running as root.
  if (::geteuid() == 0) {
    cases.push_back({"another user's",
                     [&] {
                       fs::create_directory(path);
                       ::chmod(path.c_str(), 0700);
                       ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                     },
                     "it belongs to another user (uid 65534)"});
  }
  for (const auto& c : cases) {
    // Clears what the previous case planted, so each case starts from an empty name.
    fs::remove_all(path);
    c.plant();
    const mode_t planted_mode = mode_of(path);
    auto refused = private_folder();
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), "Refusing Zarn's private folder " + path + ": " + c.reason);
    // Equal modes before and after show that the refusal repaired nothing.
    EXPECT_EQ(mode_of(path), planted_mode) << c.name << ": left as it was";
  }
  // Nothing was written through the link into its target.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(RandomHex, GivesFreshDigitsOfTheAskedLength) {
  auto first = random_hex(16);
  auto second = random_hex(16);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  // Two independent 16-byte draws essentially never match, so equality would mean stale bytes.
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace zarn
