/*
 * Checks that a regular file is read back exactly and that a missing one is an empty success. It
 * also checks that each kind of entry the support helper can put in the file's place is refused
 * promptly, with the exact message.
 */
#include "util/regular_file.h"

#include <gtest/gtest.h>

#include <map>

#include "support/non_regular_files.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using testing::TempDir;

TEST(RegularFile, ReadsAFileAndNothingElseWithoutWaiting) {
  TempDir dir;
  testing::write_file(dir / "record.json", "{\"kept\":true}");
  auto read = read_regular_file(dir / "record.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("{\"kept\":true}"));
  auto missing = read_regular_file(dir / "missing.json");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  // Keyed by the names that non_regular_files gives. A kind not listed here makes at() throw,
  // which fails the test.
  const std::map<std::string, std::string> refusals = {
      {"a named pipe", "is not a regular file"},
      {"a symbolic link", "is a symbolic link, not a file"},
      {"a folder", "is a folder, not a file"},
  };
  for (const auto& non_regular : testing::non_regular_files()) {
    SCOPED_TRACE(non_regular.what);
    TempDir place;
    non_regular.make(place / "record.json", "{\"kept\":true}");
    // Result has no default constructor. Starting as an error means a read that never assigned it
    // still fails the message check.
    Result<std::optional<std::string>> refused = Error{"not read"};
    EXPECT_TRUE(testing::ends_without_waiting(
        [&] { refused = read_regular_file(place / "record.json", "The record"); }, place.path()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The record " + (place / "record.json") + " " + refusals.at(non_regular.what));
  }
}

}  // namespace
}  // namespace zarn
