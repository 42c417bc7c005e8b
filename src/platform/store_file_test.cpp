/*
 * Tests StoreFiles, which keeps JSON objects of key/value entries in files named after each store
 * under one data folder. set and remove change the store in memory, and only save writes the file.
 * The tests check that values survive a reopen and that a write based on an older revision is
 * refused. They check that a bad store name is refused before the folder is made, and that a
 * damaged or unusual file is an error for every call rather than an empty board. Forked children,
 * stopped by a file-size limit or killed in the middle of saving, show that the next start removes
 * leftover temporary files and finds the last whole board.
 */
#include "platform/store_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "support/test_support.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

using testing::TempDir;

TEST(StoreFiles, KeepsKeysAcrossReopenAndSavesOnlyOnSave) {
  TempDir folder;
  {
    StoreFiles stores(folder.path());
    // The value is a string that holds JSON text, not an object; the dump after reopening shows it
    // comes back as an escaped string.
    ASSERT_TRUE(stores.set("zarn-board.json", "zarn-board", "{\"state\":{},\"version\":0}"));
    ASSERT_TRUE(stores.set("zarn-board.json", "other", Json::array({1, 2})));
    // Two successful sets have not created the file: changes wait in memory until save.
    EXPECT_FALSE(std::filesystem::exists(folder / "zarn-board.json"));
    // Removing "other" before the save means the saved file holds only "zarn-board".
    ASSERT_TRUE(stores.remove("zarn-board.json", "other"));
    ASSERT_TRUE(stores.save("zarn-board.json"));
  }
  // A new StoreFiles over the same folder shares no memory with the first, so what it reads came
  // from the file.
  StoreFiles reopened(folder.path());
  auto entries = reopened.load("zarn-board.json");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->dump(), R"({"zarn-board":"{\"state\":{},\"version\":0}"})");
  // A key that is absent reads as JSON null, not as an error.
  EXPECT_EQ(*reopened.get("zarn-board.json", "missing"), Json(nullptr));
  // Masking with perms::all keeps the nine permission bits, and only the owner's read and write
  // bits may be set (mode 0600).
  EXPECT_EQ(std::filesystem::status(folder / "zarn-board.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StoreFiles, AWriteBasedOnAnOlderRevisionIsRefusedAndChangesNothing) {
  TempDir folder;
  StoreFiles stores(folder.path());
  const std::string name = "zarn-board.json";
  // A store that was never written starts at revision 0, and every key in it reads as null.
  auto first = stores.get_revised(name, "zarn-board");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->value, Json(nullptr));
  EXPECT_EQ(first->revision, 0u);

  // Two pages read revision 0; the first to write wins, the second is told where the store is.
  auto winner = stores.set(name, "zarn-board", "from the first tab", first->revision);
  ASSERT_TRUE(winner) << winner.error();
  EXPECT_TRUE(winner->written);
  EXPECT_EQ(winner->revision, 1u);
  // This write has the same base revision 0, but the store is now at 1, so the call still succeeds
  // as a Result with written false, and the revision it returns is the current 1 for the page to
  // re-read.
  auto loser = stores.set(name, "zarn-board", "from the second tab", first->revision);
  ASSERT_TRUE(loser) << loser.error();
  EXPECT_FALSE(loser->written);
  EXPECT_EQ(loser->revision, 1u);
  auto read = stores.get_revised(name, "zarn-board");
  EXPECT_EQ(read->value, Json("from the first tab"));
  EXPECT_EQ(read->revision, 1u);

  // The second page re-reads and writes on the revision it read; unconditional writes and
  // removals count as well.
  auto retried = stores.set(name, "zarn-board", "both tabs", read->revision);
  EXPECT_TRUE(retried->written);
  EXPECT_EQ(retried->revision, 2u);
  // Writes without a revision also raise the count: the set goes from 2 to 3, and the remove from
  // 3 to 4.
  EXPECT_EQ(stores.set(name, "other", 1)->revision, 3u);
  EXPECT_EQ(stores.remove(name, "other")->revision, 4u);
  // Revisions belong to one store file, so another name is still at 0.
  EXPECT_EQ(stores.get_revised("other-store.json", "k")->revision, 0u);
  EXPECT_EQ(*stores.get(name, "zarn-board"), Json("both tabs"));
}

TEST(StoreFiles, RefusesNamesThatAreNotPlainJsonFileNames) {
  TempDir folder;
  // The data folder does not exist yet; the last check shows that a refused name never creates it.
  StoreFiles stores(folder / "data");
  // Each name breaks the rule in its own way: a parent step, a subfolder, a leading dot, another
  // extension, nothing before .json, empty, or an absolute path.
  for (std::string name : {"../zarn-board.json", "a/b.json", ".hidden.json", "board.txt", ".json",
                           "", "/etc/passwd.json"}) {
    auto result = stores.set(name, "k", 1);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(),
              "Invalid store name \"" + name + "\": expected a plain file name ending in .json");
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "data"));
}

TEST(StoreFiles, RefusesAFileThatIsNotAJsonObjectAndLeavesItAlone) {
  TempDir folder;
  // A truncated array is neither an object nor parseable JSON.
  testing::write_file(folder / "zarn-board.json", "[1, 2");
  StoreFiles stores(folder.path());
  auto loaded = stores.load("zarn-board.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "The store file " + (folder / "zarn-board.json") + " does not hold a JSON object");
  // Save is refused as well, so an unreadable file is never replaced by an empty store.
  EXPECT_FALSE(stores.save("zarn-board.json"));
  EXPECT_EQ(testing::read_file(folder / "zarn-board.json"), "[1, 2");
}

// The names in `folder` that start with `prefix`, sorted.
std::vector<std::string> names_starting_with(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  // directory_iterator yields entries in no set order, so sorting keeps the comparisons with
  // expected lists stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreFiles, TheNextStartRemovesWhatAnInterruptedSaveLeftAndKeepsTheBoard) {
  TempDir folder;
  {
    StoreFiles stores(folder.path());
    ASSERT_TRUE(stores.set("zarn-board.json", "zarn-board", "the saved board"));
    ASSERT_TRUE(stores.save("zarn-board.json"));
  }
  const std::string saved = testing::read_file(folder / "zarn-board.json");

  // A save cut off in the middle of writing its temporary file: the file-size limit stops the
  // process with SIGXFSZ inside write(), as a crash or a kill would.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No core dump is written when the signal ends the child.
    const rlimit no_core{0, 0};
    // No file the child writes may grow past 4096 bytes, so the 100000-byte value pushes the
    // save's temporary file over the limit, and the default action of SIGXFSZ ends the process.
    const rlimit small_files{4096, 4096};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &small_files);
    StoreFiles stores(folder.path());
    // Exit code 3 or 4 means the set failed or the save returned instead of being stopped, and the
    // WIFSIGNALED check below then fails.
    if (!stores.set("zarn-board.json", "zarn-board", std::string(100000, 'n'))) ::_exit(3);
    (void)stores.save("zarn-board.json");
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  // The interrupted save left exactly one temporary file, named after the store with a leading dot
  // and a dot-separated suffix.
  const auto leftovers = names_starting_with(folder.path(), ".zarn-board.json.");
  ASSERT_EQ(leftovers.size(), 1u);
  // It was cut off exactly at the 4096-byte limit.
  EXPECT_EQ(std::filesystem::file_size(folder / leftovers[0]), 4096u);

  // A temporary file that a running save still holds, and names that only look alike, stay.
  testing::write_file(folder / ".other.json.Ab12Cd", "in progress");
  // An exclusive flock on it stands for a save still running, and the next start must leave a
  // locked temporary file alone.
  UniqueFd in_progress(::open((folder / ".other.json.Ab12Cd").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(in_progress.get(), LOCK_EX), 0);
  // Each of these differs from the locked name's shape in one way: a four-character suffix, no
  // leading dot, a store that is not .json, or a five-character suffix.
  const std::vector<std::string> unrelated = {".zarn-board.json.bak1", "zarn-board.json.Ab12Cd",
                                              ".notes.txt.Ab12Cd", ".zarn-board.json.Ab12C"};
  for (const auto& name : unrelated) testing::write_file(folder / name, "keep");
  // A directory with a matching prefix is not a leftover file and must survive.
  std::filesystem::create_directory(folder / ".zarn-board.json.Dir123");

  // Only the constructor has run, yet the leftover is already gone: opening the folder is what
  // cleans it.
  StoreFiles next_start(folder.path());
  EXPECT_FALSE(std::filesystem::exists(folder / leftovers[0]));
  EXPECT_TRUE(std::filesystem::exists(folder / ".other.json.Ab12Cd"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / ".zarn-board.json.Dir123"));
  for (const auto& name : unrelated) EXPECT_EQ(testing::read_file(folder / name), "keep") << name;
  // The board file is byte for byte what the last whole save wrote.
  EXPECT_EQ(testing::read_file(folder / "zarn-board.json"), saved);
  EXPECT_EQ(*next_start.get("zarn-board.json", "zarn-board"), Json("the saved board"));
}

// Whatever stands in the board file's place (no file, or a file the core will not parse),
// nothing reads as an empty board and nothing is written.
TEST(StoreFiles, SomethingOtherThanABoardWhereTheBoardBelongsIsAnErrorForEveryCall) {
  TempDir elsewhere;
  struct Case {
    std::string what;
    std::function<void(const std::string& path)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a folder",
       [](const std::string& path) { testing::write_file(path + "/cards.txt", "mine"); },
       "is a folder, not a file"},
      {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a symbolic link to a board elsewhere",
       [&elsewhere](const std::string& path) {
         // The link's target is a valid board, yet the link is still refused rather than followed.
         testing::write_file(elsewhere / "board.json", R"({"zarn-board":"a board"})");
         std::filesystem::create_symlink(elsewhere / "board.json", path);
       },
       "is a symbolic link, not a file"},
      // Parsed as it stands, this would take the stack far past its end at every start.
      {"a board nested 100,000 levels deep",
       [](const std::string& path) { testing::write_file(path, std::string(100000, '[')); },
       "is nested more than 128 levels deep"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    TempDir folder;
    const std::string board = folder / "zarn-board.json";
    // make puts the unusual object at the board path before StoreFiles opens the folder.
    item.make(board);
    StoreFiles stores(folder.path());
    // All four calls must fail with the same message, which names the path and the reason.
    const std::string expected = "The store file " + board + " " + item.reason;
    auto loaded = stores.load("zarn-board.json");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), expected);
    auto value = stores.get("zarn-board.json", "zarn-board");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), expected);
    // Even set fails, so no empty store is started in place of one that could not be read.
    auto set = stores.set("zarn-board.json", "zarn-board", "empty board");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), expected);
    auto saved = stores.save("zarn-board.json");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), expected);
    // No temporary file or other name is left beside the board path.
    EXPECT_EQ(names_starting_with(folder.path(), ""), std::vector<std::string>{"zarn-board.json"});
    // In the folder case, the folder's own contents must be untouched too.
    if (std::filesystem::is_directory(board)) {
      EXPECT_EQ(names_starting_with(board, ""), std::vector<std::string>{"cards.txt"});
      EXPECT_EQ(testing::read_file(board + "/cards.txt"), "mine");
    }
  }
}

TEST(StoreFiles, ADataFolderThatCannotBeCreatedIsAnErrorNotAnEmptyBoard) {
  struct Case {
    std::string what;
    std::string data_folder;  // relative to the test's folder, where "plain" is a regular file
    std::string reason;
  };
  // Both cases make creating the folder fail with ENOTDIR, whose strerror text is "Not a
  // directory".
  const std::vector<Case> cases = {
      {"below a regular file", "plain/zarn", "Not a directory"},
      {"a regular file itself", "plain", "Not a directory"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    TempDir folder;
    testing::write_file(folder / "plain", "not a folder");
    const std::string data_folder = folder / item.data_folder;
    // Construction does not fail; the error comes from each later call.
    StoreFiles stores(data_folder);
    const std::string expected =
        "Cannot create the data folder " + data_folder + ": " + item.reason;
    auto loaded = stores.load("zarn-board.json");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), expected);
    auto saved = stores.save("zarn-board.json");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), expected);
    EXPECT_EQ(testing::read_file(folder / "plain"), "not a folder");
  }
}

// A board whose own content says how large it must be, so a torn file cannot pass for whole.
std::string board_text(int generation) {
  Json cards = Json::array();
  // Each board has between 200 and 499 cards, so successive saves differ in size; for example,
  // generation 1305 gives 200 + 105 = 305 cards.
  for (int i = 0; i < 200 + generation % 300; ++i) {
    cards.push_back({{"id", "card-" + std::to_string(i)}, {"title", std::string(64, 'x')}});
  }
  Json board = {
      {"state", {{"projects", {{{"cards", cards}}}}}}, {"version", 0}, {"cardCount", cards.size()}};
  return board.dump();
}

TEST(StoreFiles, ACrashDuringABurstOfSavesLeavesAWholeBoard) {
  TempDir folder;
  // A fixed seed keeps the kill times the same from run to run.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StoreFiles stores(folder.path());
      // The child saves for ever, so only the parent's SIGKILL should end it; exit code 3 marks a
      // failed set or save.
      for (int generation = 0;; ++generation) {
        if (!stores.set("zarn-board.json", "zarn-board", board_text(round * 1000 + generation)) ||
            !stores.save("zarn-board.json")) {
          ::_exit(3);
        }
      }
    }
    // The kill comes after 500 to 20499 microseconds, so it lands at varying points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process failed by itself in round " << round;

    if (!std::filesystem::exists(folder / "zarn-board.json")) continue;  // killed before any save
    StoreFiles reader(folder.path());
    // Opening the folder again must have removed any temporary file the killed save left.
    EXPECT_EQ(names_starting_with(folder.path(), ".zarn-board.json."), std::vector<std::string>{});
    auto value = reader.get("zarn-board.json", "zarn-board");
    ASSERT_TRUE(value) << value.error();
    const Json board = Json::parse(value->get<std::string>());
    // A whole board holds exactly as many cards as its cardCount says.
    EXPECT_EQ(board["state"]["projects"][0]["cards"].size(), board["cardCount"].get<size_t>());
  }
}

}  // namespace
}  // namespace zarn
