/*
 * Tests for split_raw_patch_output. A well-formed `git diff --raw -z -p` output is cut into one
 * entry per file pair, each with its status letter, its paths and its part of the patch. Output
 * whose shape leaves any doubt is refused as a whole, which sends callers to per-file git runs.
 */
#include "git/diff_patches.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using namespace std::string_literals;

// The hunk body quotes a diff header ("-diff --git a/x b/x"), so a splitter that cut at every
// header line would break m.txt's part in two.
const std::string kModified =
    "diff --git a/m.txt b/m.txt\nindex 1..2 100644\n--- a/m.txt\n"
    "+++ b/m.txt\n@@ -1 +1 @@\n-diff --git a/x b/x\n+y\n";
const std::string kRenamed =
    "diff --git a/old.txt b/new.txt\nsimilarity index 100%\nrename from old.txt\nrename to "
    "new.txt\n";
const std::string kRemoved = "diff --git a/t b/t\ndeleted file mode 100644\n";
// kRemoved and kAdded both name t and change its mode to 120000, so together they are the two
// parts of one type-change record.
const std::string kAdded = "diff --git a/t b/t\nnew file mode 120000\n";

TEST(SplitRawPatchOutput, GivesEachFilePairItsPartOfThePatch) {
  // Each record is its colon fields and status, then one NUL-ended path per path (two for R100).
  // The empty field after t's record ends the raw section, and the patch text follows it.
  const std::string output =
      ":100644 100644 1 0 M\0m.txt\0"s
      ":100644 100644 3 3 R100\0old.txt\0new.txt\0"s
      ":100644 120000 4 0 T\0t\0\0"s +
      kModified + kRenamed + kRemoved + kAdded;
  auto pairs = split_raw_patch_output(output);
  ASSERT_TRUE(pairs.has_value());
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[0].status, 'M');
  EXPECT_EQ((*pairs)[0].paths, std::vector<std::string>{"m.txt"});
  // A body line that quotes a header stays inside its part.
  EXPECT_EQ((*pairs)[0].patch, kModified);
  EXPECT_EQ((*pairs)[1].status, 'R');
  EXPECT_EQ((*pairs)[1].paths, (std::vector<std::string>{"old.txt", "new.txt"}));
  EXPECT_EQ((*pairs)[1].patch, kRenamed);
  EXPECT_EQ((*pairs)[2].status, 'T');
  EXPECT_EQ((*pairs)[2].patch, kRemoved + kAdded);
  // Empty output is a valid empty list, not a refusal.
  EXPECT_EQ(split_raw_patch_output("")->size(), 0u);
}

TEST(SplitRawPatchOutput, RefusesOutputItCannotMapWithCertainty) {
  const std::string record = ":100644 100644 1 0 M\0m.txt\0"s;
  // Each case breaks one expectation: a stray escape before the first header, one record more than
  // there are patches, one patch more than there are records, a part whose header names other
  // paths than its record, an unmerged status letter, and a last record with no NUL after its
  // path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"colour codes before the header", record + "\0\x1b[1m"s + kModified},
      {"a record without its patch", record + ":100644 100644 1 0 M\0n.txt\0\0"s + kModified},
      {"a patch without its record", record + "\0"s + kModified + kModified},
      {"a part naming another file", record + "\0"s + kRenamed},
      {"an unmerged path", ":000000 100644 0 0 U\0m.txt\0\0"s + kModified},
      {"a record cut short", ":100644 100644 1 0 M\0m.txt"s},
  };
  for (const auto& [name, output] : cases) {
    EXPECT_FALSE(split_raw_patch_output(output).has_value()) << name;
  }
}

}  // namespace
}  // namespace zarn
