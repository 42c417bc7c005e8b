/*
 * End-to-end tests for the branch diff used by the review screen, the tile totals and the
 * plain-text diff, plus unit tests for numstat parsing, status letters and patch line counting.
 * The fixture makes a repository on main and a linked worktree on zarn/c1. Each test edits that
 * worktree, then checks that collect_worktree_diff_structured, collect_worktree_diff_stats and
 * collect_worktree_diff agree with each other and with git's own per-file output. Projects without
 * Git are covered through file modification times, and the command table through argument decoding
 * alone.
 */
#include "git/diff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/command_table.h"
#include "support/test_support.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::ScopedEnv;
using testing::TempDir;
using testing::trimmed_git;
using testing::write_file;

// Only lines with two unsigned 32-bit counts and a non-blank path are accepted. So binary "-"
// counts, 4294967296, a negative or suffixed number, and a missing or blank path all give nothing.
// A leading "+" and a rename's "old => new" text pass through.
TEST(ParseNumstatLine, AcceptsOnlyCountedLinesWithAPath) {
  struct Case {
    std::string line;
    std::optional<std::tuple<uint32_t, uint32_t, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"3\t1\tsrc/a.c", {{3, 1, "src/a.c"}}},
      {"+2\t0\tdocs/a b.md", {{2, 0, "docs/a b.md"}}},
      {"0\t0\told.txt => new.txt", {{0, 0, "old.txt => new.txt"}}},
      {"4294967295\t0\tbig", {{4294967295u, 0, "big"}}},
      {"4294967296\t0\ttoo big", std::nullopt},
      {"-\t-\tlogo.png", std::nullopt},
      {"1\t2", std::nullopt},
      {"1\t2\t  ", std::nullopt},
      {"-1\t2\tneg", std::nullopt},
      {"1x\t2\tjunk", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    auto parsed = parse_numstat_line(line);
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << line;
    if (!parsed) continue;
    EXPECT_EQ(std::tie(parsed->additions, parsed->deletions, parsed->path), *expected) << line;
  }
}

// The additions wrap in uint32 arithmetic: 4294967295 + 2 = 4294967297, which is 1 mod 2^32.
// Deletions are 1 + 3 = 4. The binary line, the blank line and "garbage" are not counted as files,
// and the CRLF ending is still accepted.
TEST(AggregateNumstatOutput, SumsAcceptedLinesAndWrapsAround) {
  const DiffStats stats =
      aggregate_numstat_output("4294967295\t1\ta\r\n2\t3\tb\n-\t-\tbin\n\ngarbage\n");
  EXPECT_EQ(stats.additions, 1u);
  EXPECT_EQ(stats.deletions, 4u);
  EXPECT_EQ(stats.files, 2u);
}

// Only an uppercase A, D or R first letter picks a status. Copies, type changes, an empty field
// and lowercase letters all fall back to "modified".
TEST(DiffStatusFromNameStatus, ReadsTheFirstLetter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A", "added"},       {"D", "deleted"},  {"R087", "renamed"}, {"M", "modified"},
      {"C100", "modified"}, {"T", "modified"}, {"", "modified"},    {"a", "modified"}};
  for (const auto& [field, status] : cases) {
    EXPECT_EQ(diff_status_from_name_status(field), status) << field;
  }
}

class BranchDiffTest : public ::testing::Test {
 protected:
  // GIT_CONFIG_GLOBAL points at /dev/null and GIT_CONFIG_NOSYSTEM is set for the fixture's
  // lifetime, so config outside the test cannot change git's output.
  BranchDiffTest()
      : no_global_config_("GIT_CONFIG_GLOBAL", "/dev/null"),
        no_system_config_("GIT_CONFIG_NOSYSTEM", "1") {
    testing::init_repository(project_);
    // The base holds a binary file, a file that will be renamed and a name with a space, so later
    // tests can cover binary, rename and spaced-path handling.
    testing::commit_files(project_,
                          {{"keep.txt", "a\nb\nc\n"},
                           {"gone.txt", "bye\n"},
                           {"logo.bin", std::string("PNG\0\1", 5)},
                           {"old.txt", "1\n2\n3\n4\n5\n6\n"},
                           {"my notes.txt", "n\n"}},
                          "base files");
    // The worktree sits at zarn-worktrees/c1 beside the project, which is where the later tests
    // expect card id "c1" to lead.
    git(project_, {"worktree", "add", "-q", "-b", "zarn/c1", worktree_, "main"});
  }

  // Fields in order: project path, base branch, card branch, card id, whether the project uses
  // Git, and the task start in milliseconds.
  BranchDiffRequest request(bool uses_git = true, int64_t since_ms = 0) const {
    return {project_, "main", "zarn/c1", "c1", uses_git, since_ms};
  }

  // temp_ is declared first because project_ and worktree_ are built from it, and members
  // initialise in declaration order.
  TempDir temp_;
  ScopedEnv no_global_config_;
  ScopedEnv no_system_config_;
  const std::string project_ = temp_ / "app";
  const std::string worktree_ = temp_ / "zarn-worktrees/c1";
};

TEST_F(BranchDiffTest, ReadsTheWorktreeOnDiskAgainstTheBase) {
  write_file(worktree_ + "/keep.txt", "a\nB\nc\nd\n");
  fs::remove(worktree_ + "/gone.txt");
  std::string ten_lines;
  for (int i = 0; i < 10; ++i) ten_lines += "new " + std::to_string(i) + "\n";
  write_file(worktree_ + "/fresh.txt", ten_lines);
  write_file(worktree_ + "/logo.bin", std::string("PNG\0\2", 5));
  write_file(worktree_ + "/blob.dat", std::string("\0\1\2", 3));
  git(worktree_, {"mv", "old.txt", "new.txt"});
  fs::remove(worktree_ + "/my notes.txt");
  // The empty folder is expected to turn up as an added made/by/agent/.gitkeep that the diff
  // leaves on disk.
  fs::create_directories(worktree_ + "/made/by/agent");

  auto review = collect_worktree_diff_structured(request());
  ASSERT_TRUE(review.ok()) << review.error();
  std::vector<std::tuple<std::string, std::string, uint32_t, uint32_t>> files;
  for (const auto& file : review->files) {
    files.emplace_back(file.path, file.status, file.additions, file.deletions);
  }
  // Entries come sorted by path. A deletion counts its removed lines, and the pure rename counts
  // none.
  const decltype(files) expected = {
      {"blob.dat", "added", 0, 0},  // binary: its patch has no "+" line
      {"fresh.txt", "added", 10, 0},     {"gone.txt", "deleted", 0, 1},
      {"keep.txt", "modified", 2, 1},    {"made/by/agent/.gitkeep", "added", 0, 0},
      {"my notes.txt", "deleted", 0, 1}, {"new.txt", "renamed", 0, 0},
  };
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(fs::exists(worktree_ + "/made/by/agent/.gitkeep"));
  // Index 3 is keep.txt in that sorted order, and its patch must equal git's own single-path run.
  EXPECT_EQ(review->files[3].patch, git(worktree_, {"diff", "main", "--", "keep.txt"}));
  // The rename's patch is git's run with both paths, which is how a rename stays one file.
  EXPECT_EQ(review->files[6].patch, git(worktree_, {"diff", "main", "--", "old.txt", "new.txt"}));
  EXPECT_NE(review->files[6].patch.find("rename to new.txt"), std::string::npos);
  ASSERT_TRUE(review->status_summary.has_value());
  EXPECT_TRUE(starts_with(*review->status_summary, "## zarn/c1\n")) << *review->status_summary;

  // Totals: additions 2 (keep.txt) + 10 (fresh.txt) = 12, deletions 1 each from keep.txt, gone.txt
  // and my notes.txt = 3, and 7 files in all.
  auto stats = collect_worktree_diff_stats(request());
  ASSERT_TRUE(stats.ok()) << stats.error();
  uint32_t additions = 0;
  uint32_t deletions = 0;
  for (const auto& file : review->files) {
    additions += file.additions;
    deletions += file.deletions;
  }
  // The totals are the review's: ten new lines of fresh.txt included.
  EXPECT_EQ(std::make_tuple(stats->additions, stats->deletions, stats->files),
            std::make_tuple(additions, deletions, 7u));
  EXPECT_EQ(additions, 12u);

  // The text form is: a status section, then the trimmed `git diff main`, then an untracked
  // section where each file gets a "--- new file:" line before its patch, in path order (blob.dat
  // first).
  auto text = collect_worktree_diff(request());
  ASSERT_TRUE(text.ok()) << text.error();
  const std::string changes = git(worktree_, {"diff", "main"});
  const std::string status = git(worktree_, {"status", "--short", "--branch"});
  EXPECT_TRUE(starts_with(*text, "── git status ──\n" + std::string(trim(status)) +
                                     "\n\n── changes vs main (includes uncommitted) ──\n" +
                                     std::string(trim(changes)) +
                                     "\n\n── untracked files ──\n--- new file: blob.dat ---\n"))
      << *text;
  EXPECT_NE(text->find("--- new file: fresh.txt ---\ndiff --git a/fresh.txt b/fresh.txt\n"),
            std::string::npos);
}

TEST_F(BranchDiffTest, TheWorktreeFollowsFromTheCardIdAlone) {
  write_file(worktree_ + "/keep.txt", "changed\n");
  BranchDiffRequest elsewhere = request();
  auto review = collect_worktree_diff_structured(elsewhere);
  ASSERT_TRUE(review.ok());
  ASSERT_EQ(review->files.size(), 1u);

  // A card id that climbs out of the worktrees folder is rejected by all three entry points with
  // the same message.
  elsewhere.card_id = "../c1";
  EXPECT_EQ(collect_worktree_diff_structured(elsewhere).error(), "Invalid card id.");
  EXPECT_EQ(collect_worktree_diff_stats(elsewhere).error(), "Invalid card id.");
  EXPECT_EQ(collect_worktree_diff(elsewhere).error(), "Invalid card id.");
}

// Once the worktree is removed, the review shows the committed range main...zarn/c1 as a single
// entry named after the range. That entry has no status summary.
TEST_F(BranchDiffTest, AfterTheWorktreeIsGoneShowsTheCommittedRange) {
  testing::commit_files(worktree_, {{"keep.txt", "a\nb\nc\nd\n"}}, "card work");
  git(project_, {"worktree", "remove", "--force", worktree_});

  auto review = collect_worktree_diff_structured(request());
  ASSERT_TRUE(review.ok()) << review.error();
  const std::string range_patch = git(project_, {"diff", "main...zarn/c1"});
  ASSERT_EQ(review->files.size(), 1u);
  EXPECT_EQ(review->files[0].path, "main...zarn/c1");
  EXPECT_EQ(review->files[0].status, "modified");
  EXPECT_EQ(review->files[0].patch, range_patch);
  EXPECT_EQ(review->files[0].additions, 1u);  // "+d"; the "+++ b/keep.txt" header is no line
  EXPECT_EQ(review->files[0].deletions, 0u);
  EXPECT_FALSE(review->status_summary.has_value());

  auto stats = collect_worktree_diff_stats(request());
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(std::tie(stats->additions, stats->deletions, stats->files),
            std::make_tuple(1u, 0u, 1u));
  EXPECT_EQ(*collect_worktree_diff(request()), range_patch);

  BranchDiffRequest unknown = request();
  // An unknown card branch is an error that names the branch.
  unknown.branch_name = "zarn/missing";
  EXPECT_NE(collect_worktree_diff_structured(unknown).error().find("zarn/missing"),
            std::string::npos);
  EXPECT_FALSE(collect_worktree_diff(unknown).ok());

  // With the branch reset onto main the range is empty, and the result is success with no files.
  git(project_, {"branch", "-f", "zarn/c1", "main"});
  auto nothing = collect_worktree_diff_structured(request());
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->files.empty());
}

// Path, status, additions and deletions of every entry, in order.
std::vector<std::tuple<std::string, std::string, uint32_t, uint32_t>> summary_of(
    const DiffReviewData& review) {
  std::vector<std::tuple<std::string, std::string, uint32_t, uint32_t>> files;
  for (const auto& file : review.files) {
    files.emplace_back(file.path, file.status, file.additions, file.deletions);
  }
  return files;
}

// Each review entry counts as one file, so the result can be compared with
// collect_worktree_diff_stats.
DiffStats totals_of(const DiffReviewData& review) {
  DiffStats totals;
  for (const auto& file : review.files) {
    totals.additions += file.additions;
    totals.deletions += file.deletions;
    totals.files += 1;
  }
  return totals;
}

void expect_same_totals(const DiffStats& stats, const DiffStats& expected) {
  EXPECT_EQ(std::make_tuple(stats.additions, stats.deletions, stats.files),
            std::make_tuple(expected.additions, expected.deletions, expected.files));
}

// The base gains commits after the card forked. The card's changes must be measured from the merge
// base, so later.txt, the dropped gone.txt and old.txt's "+7" must not show up.
TEST_F(BranchDiffTest, CommitsThatReachTheBaseLaterAreNotTheCards) {
  testing::commit_files(worktree_, {{"keep.txt", "a\nb\nc\ncard\n"}}, "card work");
  write_file(worktree_ + "/keep.txt", "a\nb\nc\ncard\nuncommitted\n");
  write_file(worktree_ + "/card-notes.txt", "note\n");
  // Meanwhile the base moves on: a file changed, one added and one removed there.
  testing::commit_files(project_, {{"old.txt", "1\n2\n3\n4\n5\n6\n7\n"}, {"later.txt", "l\n"}},
                        "base moves on");
  git(project_, {"rm", "-q", "gone.txt"});
  git(project_, {"commit", "-q", "-m", "drop gone.txt"});

  // keep.txt has 2 additions: the committed "card" line and the uncommitted line. card-notes.txt
  // has 1, so the stats expect {3, 0, 2}.
  const decltype(summary_of({})) only_the_card = {{"card-notes.txt", "added", 1, 0},
                                                  {"keep.txt", "modified", 2, 0}};
  auto review = collect_worktree_diff_structured(request());
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ(summary_of(*review), only_the_card);
  EXPECT_EQ(review->files[1].patch,
            git(worktree_, {"diff", trimmed_git(worktree_, {"merge-base", "main", "HEAD"}), "--",
                            "keep.txt"}));
  auto stats = collect_worktree_diff_stats(request());
  ASSERT_TRUE(stats.ok()) << stats.error();
  expect_same_totals(*stats, {3, 0, 2});
  auto text = collect_worktree_diff(request());
  ASSERT_TRUE(text.ok()) << text.error();
  for (const char* base_only : {"later.txt", "gone.txt", "+7"}) {
    EXPECT_EQ(text->find(base_only), std::string::npos) << base_only << "\n" << *text;
  }

  // Once the card has taken the base in, the base's commits are still not its changes.
  git(worktree_, {"merge", "-q", "--no-edit", "main"});
  review = collect_worktree_diff_structured(request());
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ(summary_of(*review), only_the_card);
  expect_same_totals(*collect_worktree_diff_stats(request()), {3, 0, 2});
}

// Names that git quotes or escapes in its output (non-ASCII bytes, double quotes, tabs) must come
// back raw. Their patches must equal a literal-pathspec git run.
TEST_F(BranchDiffTest, NamesGitWouldQuoteGetTheirPatchesAndCounts) {
  const std::string quoted = "\xc3\xbc ber \"x\".txt";
  const std::string tabbed = "tab\there.txt";
  const std::string renamed = "n\xc3\xbc \"moved\".txt";
  const std::string twenty_lines = [] {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }();
  testing::commit_files(project_,
                        {{quoted, "a\nb\n"}, {tabbed, "t\n"}, {"plain.txt", twenty_lines}},
                        "awkward names");
  // Fast-forwarding brings the awkward-name commit into the card branch, so these files start out
  // tracked in the worktree.
  git(worktree_, {"merge", "-q", "--ff-only", "main"});
  write_file(worktree_ + "/" + quoted, "a\nc\nd\n");
  fs::remove(worktree_ + "/" + tabbed);
  git(worktree_, {"mv", "plain.txt", renamed});
  // The content line "++two" appears as "+++two" in the patch and must be counted as an addition,
  // not taken for a header.
  write_file(worktree_ + "/new\tline \xc3\xa9.txt", "one\n++two\n");
  write_file(worktree_ + "/say \"hi\".txt", "hi\n");

  auto review = collect_worktree_diff_structured(request());
  ASSERT_TRUE(review.ok()) << review.error();
  const decltype(summary_of({})) expected = {
      {"new\tline \xc3\xa9.txt", "added", 2, 0},
      {"n\xc3\xbc \"moved\".txt", "renamed", 0, 0},
      {"say \"hi\".txt", "added", 1, 0},
      {"tab\there.txt", "deleted", 0, 1},
      {quoted, "modified", 2, 1},
  };
  EXPECT_EQ(summary_of(*review), expected);
  EXPECT_NE(review->files[0].patch.find("\n+one\n+++two\n"), std::string::npos)
      << review->files[0].patch;
  EXPECT_EQ(review->files[1].patch,
            git(worktree_, {"--literal-pathspecs", "diff", "main", "--", "plain.txt", renamed}));
  EXPECT_EQ(review->files[3].patch,
            git(worktree_, {"--literal-pathspecs", "diff", "main", "--", tabbed}));
  EXPECT_EQ(review->files[4].patch,
            git(worktree_, {"--literal-pathspecs", "diff", "main", "--", quoted}));
  // An empty patch here would mean the per-file lookup failed for that name.
  for (const auto& file : review->files) EXPECT_NE(file.patch, "") << file.path;

  auto stats = collect_worktree_diff_stats(request());
  ASSERT_TRUE(stats.ok()) << stats.error();
  expect_same_totals(*stats, totals_of(*review));
}

// For a new untracked file, the stats path and the review must count the same lines. A missing
// final newline still gives 2, header-like lines count, and an empty file gives 0 lines but is
// still one file.
TEST_F(BranchDiffTest, ANewFileCountsItsLinesOnTheTileAndInTheReviewAlike) {
  const std::vector<std::tuple<std::string, std::string, uint32_t>> cases = {
      {"two.txt", "first\nsecond\n", 2},
      {"no newline.txt", "first\nsecond", 2},
      {"plus.txt", "++x\n+++ b/plus.txt\n--- a/y\n", 3},
      {"empty.txt", "", 0},
  };
  for (const auto& [name, contents, lines] : cases) {
    SCOPED_TRACE(name);
    write_file(worktree_ + "/" + name, contents);
    auto review = collect_worktree_diff_structured(request());
    ASSERT_TRUE(review.ok()) << review.error();
    ASSERT_EQ(review->files.size(), 1u);
    EXPECT_EQ(review->files[0].additions, lines) << review->files[0].patch;
    expect_same_totals(*collect_worktree_diff_stats(request()), {lines, 0, 1});
    // Each file is removed before the next case, so every iteration sees exactly one change.
    fs::remove(worktree_ + "/" + name);
  }
}

TEST(CountPatchLines, CountsOnlyTheLinesInsideHunks) {
  const std::vector<std::tuple<std::string, std::string, uint32_t, uint32_t>> cases = {
      {"a new file",
       "diff --git a/x b/x\nnew file mode 100644\nindex 0000000..1\n--- /dev/null\n+++ b/x\n"
       "@@ -0,0 +1,3 @@\n+one\n+++two\n+--three\n",
       3, 0},
      {"content that looks like headers",
       "--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n keep\n---- a/gone\n++++ b/come\n diff --git a b\n", 1,
       1},
      {"single-line ranges and a missing final newline",
       "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n"
       "\\ No newline at end of file\n",
       1, 1},
      {"two files, two hunks",
       "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-a\n+b\n c\n@@ -9,0 +10,2 "
       "@@\n+d\n+e\n"
       "diff --git a/y b/y\ndeleted file mode 100644\n--- a/y\n+++ /dev/null\n@@ -1,2 +0,0 @@\n"
       "-f\n-g\n",
       3, 3},
      {"a binary file", "diff --git a/b b/b\nBinary files /dev/null and b/b differ\n", 0, 0},
      {"a hunk cut short", "--- a/x\n+++ b/x\n@@ -1,5 +1,5 @@\n-a\ndiff --git a/y b/y\n+++ b/y\n",
       0, 1},
      {"nothing", "", 0, 0},
  };
  for (const auto& [name, patch, additions, deletions] : cases) {
    const PatchLineCounts counts = count_patch_lines(patch);
    EXPECT_EQ(std::make_pair(counts.additions, counts.deletions),
              std::make_pair(additions, deletions))
        << name;
  }
}

// With no such base branch, the tracked comparison yields nothing and keep.txt's change is
// dropped. Only the untracked fresh.txt remains, and the call still succeeds.
TEST_F(BranchDiffTest, AMissingBaseBranchLeavesOnlyUntrackedFiles) {
  write_file(worktree_ + "/keep.txt", "changed\n");
  write_file(worktree_ + "/fresh.txt", "x\n");
  BranchDiffRequest no_base = request();
  no_base.base_branch = "no-such-branch";
  auto review = collect_worktree_diff_structured(no_base);
  ASSERT_TRUE(review.ok());
  ASSERT_EQ(review->files.size(), 1u);
  EXPECT_EQ(review->files[0].path, "fresh.txt");
  EXPECT_EQ(collect_worktree_diff_stats(no_base)->files, 1u);
}

// A base branch and a file name that look like git's --output option must be treated as a revision
// and a path. Otherwise git would write the files checked for below.
TEST_F(BranchDiffTest, NamesThatLookLikeOptionsStayNames) {
  const std::string written_by_option = temp_ / "written";
  BranchDiffRequest option_base = request();
  option_base.base_branch = "--output=" + written_by_option;
  write_file(worktree_ + "/--output=written-too", "x\n");

  ASSERT_TRUE(collect_worktree_diff_structured(option_base).ok());
  ASSERT_TRUE(collect_worktree_diff_stats(option_base).ok());
  auto text = collect_worktree_diff(request());
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(fs::exists(written_by_option));
  EXPECT_FALSE(fs::exists(worktree_ + "/written-too"));
  EXPECT_NE(text->find("+++ b/--output=written-too"), std::string::npos) << *text;
}

// Both checks fail on the project path itself, with one message for a folder without Git and
// another for a path that does not exist.
TEST_F(BranchDiffTest, FailsBeforeAnyWorktreeWhenTheProjectIsNoRepository) {
  TempDir plain;
  BranchDiffRequest not_git = request();
  not_git.project_path = plain.path();
  EXPECT_EQ(collect_worktree_diff_structured(not_git).error(),
            "Not a Git repository: " + plain.path() +
                "\n\nInitialize Git with Zarn in Settings, or choose a folder that already "
                "contains a .git directory.");
  not_git.project_path = plain / "absent";
  EXPECT_EQ(collect_worktree_diff_stats(not_git).error(),
            "Path does not exist: " + not_git.project_path);
}

// Sets both access and modification time to the same second and nanosecond, and fails the test if
// the call fails.
void set_modification_time(const std::string& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(NonGitDiff, ListsFilesModifiedSinceTheStartInWholeSeconds) {
  TempDir project;
  for (const char* name :
       {"old.txt", "src/recent.txt", "just-after.txt", ".hidden/x.txt", ".env", "src/.kept.txt"}) {
    write_file(project / name, "x\n");
  }
  constexpr time_t kStart = 1'500'000;
  set_modification_time(project / "old.txt", kStart - 100, 0);
  set_modification_time(project / "just-after.txt", kStart, 500'000'000);
  for (const char* name : {"src/recent.txt", ".hidden/x.txt", ".env", "src/.kept.txt"}) {
    set_modification_time(project / name, kStart + 100, 0);
  }
  // Started at kStart + 0.9 s: the file changed at kStart + 0.5 s still counts.
  const BranchDiffRequest request{project.path(),     "main", "zarn/c", "c", false,
                                  kStart * 1000 + 900};
  const std::string listing = "./just-after.txt\n./src/.kept.txt\n./src/recent.txt";

  // The review wraps the listing in a single "changed files" entry. The stats count the 3 listed
  // files.
  auto review = collect_worktree_diff_structured(request);
  ASSERT_TRUE(review.ok()) << review.error();
  ASSERT_EQ(review->files.size(), 1u);
  EXPECT_EQ(review->files[0].path, "changed files");
  EXPECT_EQ(review->files[0].status, "modified");
  EXPECT_EQ(review->files[0].patch,
            listing + "\n\nChanges were applied directly in your project folder.");
  EXPECT_EQ(review->status_summary, "Files modified since this task started (non-Git project)");
  EXPECT_EQ(collect_worktree_diff_stats(request)->files, 3u);
  EXPECT_EQ(*collect_worktree_diff(request),
            "── files modified since this task started ──\n" + listing +
                "\n\nChanges were applied directly in your project folder.");

  // A start after every file's time gives no entries, empty text and zero files.
  BranchDiffRequest later = request;
  later.since_ms = (kStart + 200) * 1000;
  EXPECT_TRUE(collect_worktree_diff_structured(later)->files.empty());
  EXPECT_EQ(*collect_worktree_diff(later), "");
  EXPECT_EQ(collect_worktree_diff_stats(later)->files, 0u);
}

// Starting from the epoch lists every file, but no more than 200 of the 205. The listing starts at
// the lowest name, ./f1000.
TEST(NonGitDiff, FromTheEpochListsEveryFileUpToTwoHundred) {
  TempDir project;
  for (int i = 0; i < 205; ++i) write_file(project / ("f" + std::to_string(1000 + i)), "");
  const BranchDiffRequest request{project.path(), "", "", "", false, 0};
  EXPECT_EQ(collect_worktree_diff_stats(request)->files, 200u);
  EXPECT_EQ(split(collect_non_git_changes(project.path(), 0), '\n').front(), "./f1000");
}

// Only argument decoding runs here, so "/nowhere" is never touched. A negative integer sinceMs is
// accepted for all three commands, while a fractional number or a string is refused.
TEST(DiffCommands, DecodeTheirArgumentsBeforeAnyGitRuns) {
  const auto table = command_table();
  Json arguments = {{"projectPath", "/nowhere"},
                    {"baseBranch", "main"},
                    {"branchName", "zarn/c"},
                    {"worktreePath", ""},
                    {"cardId", "c"},
                    {"usesGit", true},
                    {"sinceMs", -5}};
  for (const char* name : {"get_branch_diff", "get_branch_diff_structured", "get_diff_stats"}) {
    auto command = std::find_if(table.begin(), table.end(),
                                [&](const CommandSpec& spec) { return spec.name == name; });
    ASSERT_NE(command, table.end()) << name;
    EXPECT_TRUE(decode_arguments(*command, arguments).ok()) << name;
    for (Json wrong : {Json(1.5), Json("0")}) {
      Json broken = arguments;
      broken["sinceMs"] = wrong;
      EXPECT_FALSE(decode_arguments(*command, broken).ok()) << name << " " << wrong.dump();
    }
  }
}

}  // namespace
}  // namespace zarn
