#include "platform/store_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(StoreFiles, KeepsKeysAcrossReopenAndSavesOnlyOnSave) {
  TempDir folder;
  {
    StoreFiles stores(folder.path());
    ASSERT_TRUE(stores.set("zarn-board.json", "zarn-board", "{\"state\":{},\"version\":0}"));
    ASSERT_TRUE(stores.set("zarn-board.json", "other", Json::array({1, 2})));
    EXPECT_FALSE(std::filesystem::exists(folder / "zarn-board.json"));
    ASSERT_TRUE(stores.remove("zarn-board.json", "other"));
    ASSERT_TRUE(stores.save("zarn-board.json"));
  }
  StoreFiles reopened(folder.path());
  auto entries = reopened.load("zarn-board.json");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->dump(), R"({"zarn-board":"{\"state\":{},\"version\":0}"})");
  EXPECT_EQ(*reopened.get("zarn-board.json", "missing"), Json(nullptr));
  EXPECT_EQ(std::filesystem::status(folder / "zarn-board.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StoreFiles, RefusesNamesThatAreNotPlainJsonFileNames) {
  TempDir folder;
  StoreFiles stores(folder / "data");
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
  testing::write_file(folder / "zarn-board.json", "[1, 2");
  StoreFiles stores(folder.path());
  auto loaded = stores.load("zarn-board.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "The store file " + (folder / "zarn-board.json") + " does not hold a JSON object");
  EXPECT_FALSE(stores.save("zarn-board.json"));
  EXPECT_EQ(testing::read_file(folder / "zarn-board.json"), "[1, 2");
}

TEST(DataDirectory, FollowsTheEnvironmentInOrder) {
  struct Case {
    std::optional<std::string> zarn_data_dir, xdg_data_home, home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/srv/zarn", "/xdg", "/home/ann", "/srv/zarn"},
      {std::nullopt, "/xdg", "/home/ann", "/xdg/zarn"},
      {"", "relative/xdg", "/home/ann", "/home/ann/.local/share/zarn"},
      {std::nullopt, std::nullopt, "/home/ann", "/home/ann/.local/share/zarn"},
  };
  for (const auto& item : cases) {
    ScopedEnv zarn("ZARN_DATA_DIR", item.zarn_data_dir);
    ScopedEnv xdg("XDG_DATA_HOME", item.xdg_data_home);
    ScopedEnv home("HOME", item.home);
    auto directory = data_directory();
    ASSERT_TRUE(directory) << directory.error();
    EXPECT_EQ(directory->string(), item.expected);
  }
}

// A board whose own content says how large it must be, so a torn file cannot pass for whole.
std::string board_text(int generation) {
  Json cards = Json::array();
  for (int i = 0; i < 200 + generation % 300; ++i) {
    cards.push_back({{"id", "card-" + std::to_string(i)}, {"title", std::string(64, 'x')}});
  }
  Json board = {
      {"state", {{"projects", {{{"cards", cards}}}}}}, {"version", 0}, {"cardCount", cards.size()}};
  return board.dump();
}

TEST(StoreFiles, ACrashDuringABurstOfSavesLeavesAWholeBoard) {
  TempDir folder;
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StoreFiles stores(folder.path());
      for (int generation = 0;; ++generation) {
        if (!stores.set("zarn-board.json", "zarn-board", board_text(round * 1000 + generation)) ||
            !stores.save("zarn-board.json")) {
          ::_exit(3);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process failed by itself in round " << round;

    if (!std::filesystem::exists(folder / "zarn-board.json")) continue;  // killed before any save
    StoreFiles reader(folder.path());
    auto value = reader.get("zarn-board.json", "zarn-board");
    ASSERT_TRUE(value) << value.error();
    const Json board = Json::parse(value->get<std::string>());
    EXPECT_EQ(board["state"]["projects"][0]["cards"].size(), board["cardCount"].get<size_t>());
  }
}

}  // namespace
}  // namespace zarn
