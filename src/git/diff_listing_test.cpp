/*
 * Tests the -z parsers on hand-written git output whose names hold tabs, quotes, line feeds and
 * UTF-8 bytes. fork_point is checked against real repositories where the card, the base, or both
 * move on.
 */
#include "git/diff_listing.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace zarn {
namespace {

using namespace std::string_literals;
using testing::git;
using testing::trimmed_git;

TEST(ParseNumstatZ, ReadsCountsAndRawPaths) {
  // The "s" suffix makes each literal a std::string, so its embedded NULs are kept.
  const std::string output =
      "3\t1\tsrc/a.c\0"s
      "1\t0\ttab\there \"q\" \xc3\xbc.txt\0"s
      "-\t-\tlogo.png\0"s
      "0\t0\t\0old name.txt\0new\nline.txt\0"s;
  auto records = parse_numstat_z(output);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 4u);
  EXPECT_EQ((*records)[0].additions, 3u);
  EXPECT_EQ((*records)[0].deletions, 1u);
  EXPECT_EQ((*records)[0].paths, std::vector<std::string>{"src/a.c"});
  EXPECT_EQ((*records)[1].paths, std::vector<std::string>{"tab\there \"q\" \xc3\xbc.txt"});
  EXPECT_FALSE((*records)[2].additions.has_value());
  EXPECT_FALSE((*records)[2].deletions.has_value());
  EXPECT_EQ((*records)[3].paths, (std::vector<std::string>{"old name.txt", "new\nline.txt"}));
  // Empty output is zero records, not a refusal.
  EXPECT_EQ(parse_numstat_z("")->size(), 0u);
}

TEST(ParseNumstatZ, RefusesOutputOfAnotherShape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no terminating NUL", "1\t2\ta.txt"},
      {"one count only", "1\ta.txt\0"s},
      {"a count that is no number", "1x\t2\ta.txt\0"s},
      {"a count too large", "4294967296\t0\ta.txt\0"s},
      {"a rename without its destination", "0\t0\t\0old.txt\0"s},
      {"quoted text instead of -z", "1\t0\t\"\\303\\274.txt\"\n"},
  };
  for (const auto& [name, output] : cases) {
    EXPECT_FALSE(parse_numstat_z(output).has_value()) << name;
  }
}

TEST(ParseNameStatusZ, ReadsOneOrTwoPathsByStatus) {
  auto records = parse_name_status_z("M\0a b.txt\0R087\0old\0new \"n\".txt\0D\0tab\tgone\0"s);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].status, "M");
  EXPECT_EQ((*records)[1].status, "R087");
  EXPECT_EQ((*records)[1].paths, (std::vector<std::string>{"old", "new \"n\".txt"}));
  EXPECT_EQ((*records)[2].paths, std::vector<std::string>{"tab\tgone"});
  // The cases are a status without a path, a rename with one path, an empty status, and an
  // unterminated path.
  for (const std::string& broken : {"M\0"s, "R100\0old\0"s, "\0a\0"s, "M\0a"s}) {
    EXPECT_FALSE(parse_name_status_z(broken).has_value()) << broken;
  }
}

TEST(SplitNulFields, KeepsEveryByteButNul) {
  // The empty field between the two NULs and the unterminated tail are both dropped.
  EXPECT_EQ(split_nul_fields("a\nb\0\0c\td\0unterminated"s),
            (std::vector<std::string>{"a\nb", "c\td"}));
}

class ForkPointTest : public ::testing::Test {
 protected:
  ForkPointTest()
      : no_global_config_("GIT_CONFIG_GLOBAL", "/dev/null"),
        no_system_config_("GIT_CONFIG_NOSYSTEM", "1") {
    testing::init_repository(project_);
    // The card's worktree lives on zarn/c1, started from main's tip.
    git(project_, {"worktree", "add", "-q", "-b", "zarn/c1", worktree_, "main"});
  }

  testing::TempDir temp_;
  testing::ScopedEnv no_global_config_;
  testing::ScopedEnv no_system_config_;
  const std::string project_ = temp_ / "app";
  const std::string worktree_ = temp_ / "zarn-worktrees/c1";
};

TEST_F(ForkPointTest, IsWhereTheCardLeftTheBaseHoweverEitherSideMovesOn) {
  const std::string started_at = trimmed_git(project_, {"rev-parse", "main"});
  testing::commit_files(worktree_, {{"card.txt", "c\n"}}, "card work");
  testing::commit_files(project_, {{"base.txt", "b\n"}}, "base moves on");
  // Neither the card's commit nor the base's later commit moves the fork point.
  EXPECT_EQ(fork_point(worktree_, "main"), started_at);

  git(worktree_, {"merge", "-q", "--no-edit", "main"});
  // Merging main into the card makes main's tip the new merge base.
  EXPECT_EQ(fork_point(worktree_, "main"), trimmed_git(project_, {"rev-parse", "main"}));
}

TEST_F(ForkPointTest, FallsBackToTheBaseOrNothing) {
  // An orphan branch shares no history with the card, so merge-base exits 1 and the base's own
  // commit is used.
  git(project_, {"checkout", "-q", "--orphan", "unrelated"});
  git(project_, {"commit", "-q", "-m", "no shared history"});
  EXPECT_EQ(fork_point(worktree_, "unrelated"), trimmed_git(project_, {"rev-parse", "unrelated"}));
  EXPECT_EQ(fork_point(worktree_, "no-such-branch"), std::nullopt);
  EXPECT_EQ(fork_point(worktree_, ""), std::nullopt);
  // An option-looking base is taken as a revision that names nothing, and no output file is
  // written.
  EXPECT_EQ(fork_point(worktree_, "--output=" + temp_ / "written"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(temp_ / "written"));
}

}  // namespace
}  // namespace zarn
