// The batched structured diff must answer exactly as the straightforward algorithm that asks git
// once per file (tests/support/per_file_diff.h). Both run against the same worktrees and the
// whole DiffReviewData is compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/records.h"
#include "git/diff.h"
#include "git/runner.h"
#include "support/per_file_diff.h"
#include "support/test_support.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {
namespace {

using testing::git;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Each test gets a fresh project repository in a temporary folder. Card worktrees are added beside
// it under zarn-worktrees.
class DiffDifferentialTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs. The two ScopedEnv values therefore keep the
  // user's global and system git configuration out before init_repository runs git.
  DiffDifferentialTest()
      : no_global_config_("GIT_CONFIG_GLOBAL", "/dev/null"),
        no_system_config_("GIT_CONFIG_NOSYSTEM", "1") {
    testing::init_repository(project_);
  }

  // A card worktree beside the project, on a new branch from main.
  std::string add_card_worktree(const std::string& card_id) {
    const std::string worktree = temp_ / ("zarn-worktrees/" + card_id);
    // The worktree gets the branch zarn/<card> from main, which matches the branch_name that
    // request() passes.
    git(project_, {"worktree", "add", "-q", "-b", "zarn/" + card_id, worktree, "main"});
    return worktree;
  }

  BranchDiffRequest request(const std::string& card_id) const {
    // uses_git is true, so since_ms (0) is never read. The worktree is found from the card id
    // alone.
    return {project_, "main", "zarn/" + card_id, card_id, true, 0};
  }

  void expect_same_as_per_file(const std::string& card_id) {
    auto batched = collect_worktree_diff_structured(request(card_id));
    ASSERT_TRUE(batched.ok()) << batched.error();
    // The reference algorithm reads the same worktree path that collect_worktree_diff_structured
    // derives from the card id.
    const Json expected =
        testing::per_file_structured_diff(temp_ / ("zarn-worktrees/" + card_id), "main");
    // Comparing indented JSON dumps covers every field of DiffReviewData. A failure then shows
    // which line of the answer differs.
    EXPECT_EQ(Json(*batched).dump(2), expected.dump(2));
  }

  // temp_ must be declared before project_, because project_'s initializer reads it.
  TempDir temp_;
  ScopedEnv no_global_config_;
  ScopedEnv no_system_config_;
  const std::string project_ = temp_ / "app";
};

struct Scenario {
  std::string name;
  // Fixture files are committed to main before the scenario's worktree is added. They therefore
  // belong to the fork point, not to the card.
  std::vector<std::pair<std::string, std::string>> committed;  // on main before the card starts
  std::function<void(const std::string& worktree)> change;     // what the agent does
};

// 0755 sets the owner's execute bit, so git records mode 100755.
void make_executable(const std::string& path) {
  ::chmod(path.c_str(), 0755);
}

TEST_F(DiffDifferentialTest, BatchedDiffEqualsThePerFileAlgorithm) {
  const std::string twenty_lines = [] {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }();
  const std::vector<Scenario> scenarios = {
      {"everyday changes",
       {{"src/keep.c", "int a;\nint b;\n"},
        {"gone.txt", "bye\n"},
        {"old name.txt", twenty_lines},
        {"logo.bin", std::string("PNG\0\1\2", 6)},
        {"docs/a b/with space.md", "one\n"},
        {"caf\xc3\xa9/cr\xc3\xa8me.txt", "sucre\n"},
        {"deep/er/still/file.txt", "x\n"}},
       [](const std::string& w) {
         write_file(w + "/src/keep.c", "int a;\nint c;\nint d;\n");
         std::filesystem::remove(w + "/gone.txt");
         git(w, {"mv", "old name.txt", "new name.txt"});
         // A tracked file with a NUL byte is a binary change, which the header says the structured
         // form leaves out.
         write_file(w + "/logo.bin", std::string("PNG\0\3\4", 6));
         write_file(w + "/docs/a b/with space.md", "one\ntwo\n");
         write_file(w + "/caf\xc3\xa9/cr\xc3\xa8me.txt", "sucre\nsel\n");
         write_file(w + "/deep/er/still/file.txt", "y\n");
         write_file(w + "/notes/todo list.txt", "a\nb\nc\n");
         write_file(w + "/notes/no newline.txt", "last line");
         // An untracked binary file.
         write_file(w + "/data.bin", std::string("\0\1\2\3", 4));
         write_file(w + "/empty.txt", "");
         // The literal is split because "\xbcber" would otherwise be read as one hex escape: b and
         // e are hex digits.
         write_file(w + "/\xc3\xbc"
                        "ber.txt",
                    "neu\n");
         // An untracked executable, whose new-file patch must show mode 100755.
         write_file(w + "/run.sh", "#!/bin/sh\necho hi\n");
         make_executable(w + "/run.sh");
         // git lists no empty folders, so these must not produce entries.
         std::filesystem::create_directories(w + "/empty/folder");
         std::filesystem::create_directories(w + "/nested/one/two");
         write_file(w + "/nested/one/two/leaf.txt", "leaf\n");
       }},
      {"renames into other folders and staged changes",
       {{"a/moved.txt", twenty_lines}, {"b/staged.txt", "s\n"}},
       [](const std::string& w) {
         std::filesystem::create_directories(w + "/c");
         // A rename into a folder that did not exist on main.
         git(w, {"mv", "a/moved.txt", "c/moved.txt"});
         write_file(w + "/b/staged.txt", "s\nt\n");
         // A staged change followed by a further unstaged one. The diff against the fork point
         // must show both together.
         git(w, {"add", "b/staged.txt"});
         write_file(w + "/b/staged.txt", "s\nt\nu\n");
       }},
      {"a file that became a folder, a link and a mode change",
       {{"thing", "plain file\n"}, {"target.txt", "t\n"}, {"tool.sh", "echo\n"}},
       [](const std::string& w) {
         // "thing" turns from a file into a folder. The path "thing" is then a prefix of the
         // changed "thing/inside.txt".
         std::filesystem::remove(w + "/thing");
         write_file(w + "/thing/inside.txt", "now a folder\n");
         git(w, {"add", "-A", "thing"});
         std::filesystem::remove(w + "/target.txt");
         // A symlink replaces a regular file, which is a type change. Then a mode change, and an
         // untracked link that is not a regular file.
         std::filesystem::create_symlink("tool.sh", w + "/target.txt");
         make_executable(w + "/tool.sh");
         std::filesystem::create_symlink("tool.sh", w + "/new-link");
       }},
      {"line endings converted on the way into git",
       {{".gitattributes", "*.txt text eol=lf\n"}},
       [](const std::string& w) {
         write_file(w + "/windows.txt", "one\r\ntwo\r\n");
         write_file(w + "/unix.txt", "one\ntwo\n");
       }},
      {"nothing changed", {}, [](const std::string&) {}},
      // Last: the setting holds for the whole repository from here on.
      {"executable bits not trusted",
       {},
       [](const std::string& w) {
         // With core.fileMode false, git ignores the execute bit of untracked.sh.
         git(w, {"config", "core.fileMode", "false"});
         write_file(w + "/untrusted.sh", "echo\n");
         make_executable(w + "/untrusted.sh");
       }},
  };
  // Fixtures pile up on main from one scenario to the next. Each card branches after its own
  // fixtures, so earlier scenarios' files are part of its fork point.
  for (size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    // An empty fixture list is skipped rather than committed.
    if (!scenarios[i].committed.empty()) {
      testing::commit_files(project_, scenarios[i].committed, "fixture " + std::to_string(i));
    }
    const std::string card_id = "card" + std::to_string(i);
    scenarios[i].change(add_card_worktree(card_id));
    expect_same_as_per_file(card_id);
  }
}

TEST_F(DiffDifferentialTest, QuotedNamesAgreeWhenGitIsToldNotToQuote) {
  // With quotePath false, git prints non-ASCII names unquoted. Both algorithms must still name and
  // diff the files alike.
  git(project_, {"config", "core.quotePath", "false"});
  testing::commit_files(project_, {{"\xc3\xa9t\xc3\xa9.txt", "chaud\n"}}, "summer");
  const std::string worktree = add_card_worktree("unquoted");
  write_file(worktree + "/\xc3\xa9t\xc3\xa9.txt", "chaud\ntr\xc3\xa8s\n");
  write_file(worktree + "/hiver \xe2\x9d\x84.txt", "froid\n");
  expect_same_as_per_file("unquoted");
  auto batched = collect_worktree_diff_structured(request("unquoted"));
  ASSERT_TRUE(batched.ok());
  // One file is modified and one is untracked. Both need a non-empty patch, not just equal empty
  // answers.
  ASSERT_EQ(batched->files.size(), 2u);
  EXPECT_NE(batched->files[0].patch, "");
  EXPECT_NE(batched->files[1].patch, "");
}

TEST_F(DiffDifferentialTest, AgreesWhenTheBaseMovesOnAndNamesNeedQuoting) {
  std::string twenty_lines;
  for (int i = 0; i < 20; ++i) twenty_lines += "line " + std::to_string(i) + "\n";
  const std::string quoted = "\xc3\xbc ber \"x\".txt";
  testing::commit_files(project_,
                        {{quoted, "a\nb\n"}, {"plain.txt", twenty_lines}, {"shared.txt", "s\n"}},
                        "before the card");
  const std::string worktree = add_card_worktree("moving");
  // Committed card work, a rename to a name holding a tab, and an untracked file whose content
  // line starts with "++".
  testing::commit_files(worktree, {{quoted, "a\nb\nc\n"}}, "card work");
  git(worktree, {"mv", "plain.txt", "n\xc3\xbc\tmoved.txt"});
  write_file(worktree + "/tab\tnew \"q\".txt", "++one\ntwo\n");
  // The base moves on after the card started. shared.txt and later.txt must not show up as the
  // card's changes.
  testing::commit_files(project_, {{"shared.txt", "s\nbase\n"}, {"later.txt", "l\n"}},
                        "after the card");

  expect_same_as_per_file("moving");
  auto batched = collect_worktree_diff_structured(request("moving"));
  ASSERT_TRUE(batched.ok()) << batched.error();
  std::vector<std::string> paths;
  for (const auto& file : batched->files) paths.push_back(file.path);
  // Byte order: "n\xc3\xbc..." sorts before "tab..." ('n' < 't'), and both sort before the name
  // starting with 0xc3, which is above any ASCII letter.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"n\xc3\xbc\tmoved.txt", "tab\tnew \"q\".txt", quoted}));
}

TEST_F(DiffDifferentialTest, HundredsOfFilesCostAFixedNumberOfGitProcesses) {
  std::vector<std::pair<std::string, std::string>> files;
  // 60 modified and 40 untracked files give the 100 entries below.
  for (int i = 0; i < 60; ++i) files.emplace_back("f" + std::to_string(i) + ".txt", "v1\n");
  testing::commit_files(project_, files, "many");
  const std::string worktree = add_card_worktree("many");
  for (int i = 0; i < 60; ++i) write_file(worktree + "/f" + std::to_string(i) + ".txt", "v2\n");
  for (int i = 0; i < 40; ++i) write_file(worktree + "/new" + std::to_string(i) + ".txt", "n\n");

  // A git that notes every start, first on PATH.
  const std::string bin = temp_ / "bin";
  const std::string log = temp_ / "git-starts.log";
  const std::string real_git = testing::run_checked(temp_.path(), {"sh", "-c", "command -v git"});
  // The wrapper appends its first argument to the log, then execs the real git with all arguments.
  testing::write_script(bin + "/git", "echo \"$1\" >> '" + log + "'\nexec " +
                                          std::string(trim(real_git)) + " \"$@\"\n");
  const char* path = std::getenv("PATH");
  // Putting bin first on PATH makes every "git" started during the call go through the wrapper.
  ScopedEnv counting_path("PATH", bin + ":" + (path ? path : ""));

  auto review = collect_worktree_diff_structured(request("many"));
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ(review->files.size(), 100u);
  // The log holds one line per git start.
  const auto starts = split(testing::read_file(log), '\n');
  // One of them checks that the folder is the card's own worktree before anything is read.
  EXPECT_LE(starts.size() - 1, 11u) << testing::read_file(log);
}

// The one intended difference: a name that looks like a pattern is a name, not a pattern.
TEST_F(DiffDifferentialTest, AFileNamedLikeAPatternGetsOnlyItsOwnPatch) {
  // "*.txt" is a real file name, and as a glob it would also match a.txt and b.txt.
  testing::commit_files(project_, {{"*.txt", "star\n"}, {"a.txt", "a\n"}, {"b.txt", "b\n"}},
                        "patterns");
  const std::string worktree = add_card_worktree("glob");
  for (const char* name : {"*.txt", "a.txt", "b.txt"}) {
    write_file(worktree + "/" + name, std::string(name) + " changed\n");
  }

  auto batched = collect_worktree_diff_structured(request("glob"));
  ASSERT_TRUE(batched.ok()) << batched.error();
  ASSERT_EQ(batched->files.size(), 3u);
  const DiffFileEntry& star = batched->files[0];
  EXPECT_EQ(star.path, "*.txt");
  // The batched patch must equal git's answer with pathspecs taken literally.
  EXPECT_EQ(git(worktree, {"--literal-pathspecs", "diff", "main", "--", "*.txt"}), star.patch);
  EXPECT_NE(star.patch.find("+*.txt changed"), std::string::npos);
  EXPECT_EQ(star.patch.find("a.txt changed"), std::string::npos);

  // Asked per file, git reads the name as a pattern and pulls in the other two files.
  const DiffReviewData per_file = testing::per_file_structured_diff(worktree, "main");
  EXPECT_NE(per_file.files[0].patch.find("+a.txt changed"), std::string::npos);
  // The two plainly named files must still agree with the reference.
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(batched->files[i].patch, per_file.files[i].patch);
}

}  // namespace
}  // namespace zarn
