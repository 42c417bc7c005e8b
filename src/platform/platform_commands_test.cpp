#include "platform/platform_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// An answer that a test can wait for without hanging when it never comes.
struct Answer {
  std::promise<Result<Json>> promise;
  std::future<Result<Json>> future = promise.get_future();
  Responder responder() {
    return [this](Result<Json> answer) { promise.set_value(std::move(answer)); };
  }
  bool arrives_within(std::chrono::milliseconds limit) {
    return future.wait_for(limit) == std::future_status::ready;
  }
};

TEST(PlatformCommands, ASlowDiskCommandHoldsUpNeitherTheDoorNorTheOtherLane) {
  PlatformCommands commands;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto door = std::this_thread::get_id();
  std::thread::id ran_on;
  commands.add(
      "store.slow",
      [&, released](const Json&, Responder respond) {
        ran_on = std::this_thread::get_id();
        released.wait();
        respond(Json("saved"));
      },
      PlatformLane::files);
  commands.add(
      "dialog.quick", [](const Json&, Responder respond) { respond(Json("listed")); },
      PlatformLane::desktop);
  commands.add("window.quick", [](const Json&, Responder respond) { respond(Json("moved")); });

  Answer slow, listed, moved;
  ASSERT_TRUE(commands.dispatch("store.slow", Json::object(), slow.responder()));
  ASSERT_TRUE(commands.dispatch("dialog.quick", Json::object(), listed.responder()));
  ASSERT_TRUE(commands.dispatch("window.quick", Json::object(), moved.responder()));
  EXPECT_TRUE(moved.arrives_within(0ms)) << "a caller-lane command answers inside dispatch";
  EXPECT_TRUE(listed.arrives_within(5s)) << "the desktop lane waited for the files lane";
  EXPECT_FALSE(slow.arrives_within(50ms));
  release.set_value();
  ASSERT_TRUE(slow.arrives_within(5s));
  EXPECT_EQ(*slow.future.get(), Json("saved"));
  EXPECT_NE(ran_on, door);
  EXPECT_FALSE(commands.dispatch("store.unknown", Json::object(), [](Result<Json>) {}));
}

TEST(PlatformCommands, ALaneKeepsTheOrderOfItsCallsAndAThrowingHandlerAnswersAnError) {
  PlatformCommands commands;
  std::mutex mutex;
  std::vector<int> seen;
  commands.add(
      "store.append",
      [&](const Json& arguments, Responder respond) {
        const std::lock_guard lock(mutex);
        seen.push_back(arguments.at("n").get<int>());
        respond(Json(nullptr));
      },
      PlatformLane::files);
  commands.add(
      "store.broken", [](const Json& arguments, Responder) { (void)arguments.at("absent"); },
      PlatformLane::files);
  for (int n = 0; n < 200; ++n) {
    commands.dispatch("store.append", Json{{"n", n}}, [](Result<Json>) {});
  }
  Answer broken;
  commands.dispatch("store.broken", Json::object(), broken.responder());
  ASSERT_TRUE(broken.arrives_within(5s));
  auto answer = broken.future.get();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Command `store.broken` failed: ")) << answer.error();
  const std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 200u);
  for (int n = 0; n < 200; ++n) EXPECT_EQ(seen[n], n);
}

TEST(PlatformCommands, FinishingWritesEveryQueuedStoreCallToDiskAndRefusesLaterOnes) {
  TempDir folder;
  EventSink events;
  {
    StoreFiles stores(folder.path());
    PlatformCommands commands;
    add_shared_platform_commands(commands, stores, events);
    for (int n = 0; n < 100; ++n) {
      commands.dispatch("store.set", Json{{"name", "zarn-board.json"}, {"key", "n"}, {"value", n}},
                        [](Result<Json>) {});
    }
    commands.dispatch("store.save", Json{{"name", "zarn-board.json"}}, [](Result<Json>) {});
    commands.finish();
    Answer late;
    commands.dispatch("store.load", Json{{"name", "zarn-board.json"}}, late.responder());
    ASSERT_TRUE(late.arrives_within(0ms));
    auto refused = late.future.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Zarn is shutting down");
  }
  StoreFiles reopened(folder.path());
  EXPECT_EQ(*reopened.get("zarn-board.json", "n"), Json(99));
}

// Runs platform calls one after another, as one page's calls in the files lane, and gives each
// answer.
struct StorePages {
  TempDir folder;
  EventSink events;
  StoreFiles stores{folder.path()};
  PlatformCommands commands;
  std::mutex mutex;  // guards heard
  std::vector<Json> heard;

  StorePages() {
    add_shared_platform_commands(commands, stores, events);
    events.subscribe([this](const CoreEvent& event) {
      if (event.name != kStoreChangedEvent) return;
      const std::lock_guard lock(mutex);
      heard.push_back(*event.payload);
    });
  }
  Result<Json> call(const std::string& name, Json arguments) {
    Answer answer;
    commands.dispatch(name, arguments, answer.responder());
    if (!answer.arrives_within(5s)) return Error{"no answer"};
    return answer.future.get();
  }
  std::vector<Json> events_heard() {
    const std::lock_guard lock(mutex);
    return heard;
  }
};

TEST(PlatformCommands, AStoreWriteReachesEveryPageAndAStaleOneIsRefused) {
  StorePages pages;
  const Json board = {{"name", "zarn-board.json"}, {"key", "zarn-board"}};
  auto read = pages.call("store.get_revised", board);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Json{{"value", nullptr}, {"revision", 0}}));

  auto write = [&](const std::string& writer, const std::string& value, Json base) {
    Json arguments = board;
    arguments["writer"] = writer;
    arguments["value"] = value;
    arguments["baseRevision"] = std::move(base);
    return pages.call("store.set", arguments);
  };
  auto first = write("tab-a", "card from a", 0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (Json{{"written", true}, {"revision", 1}}));
  auto stale = write("tab-b", "card from b", 0);
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ(*stale, (Json{{"written", false}, {"revision", 1}}));
  auto retried = write("tab-b", "cards from a and b", 1);
  EXPECT_EQ(*retried, (Json{{"written", true}, {"revision", 2}}));
  auto removed = pages.call("store.delete", {{"name", "zarn-board.json"}, {"key", "other"}});
  EXPECT_EQ(*removed, (Json{{"written", true}, {"revision", 3}}));

  const std::vector<Json> expected = {
      {{"name", "zarn-board.json"}, {"key", "zarn-board"}, {"writer", "tab-a"}, {"revision", 1}},
      {{"name", "zarn-board.json"}, {"key", "zarn-board"}, {"writer", "tab-b"}, {"revision", 2}},
      {{"name", "zarn-board.json"}, {"key", "other"}, {"writer", nullptr}, {"revision", 3}},
  };
  EXPECT_EQ(pages.events_heard(), expected);
}

TEST(PlatformCommands, StoreWritesRefuseAMalformedWriterOrRevision) {
  StorePages pages;
  const Json base = {{"name", "zarn-board.json"}, {"key", "k"}, {"value", 1}};
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"baseRevision", -1}},
       "Invalid argument `baseRevision` for command `store.set`: expected a non-negative integer"},
      {{{"baseRevision", "3"}},
       "Invalid argument `baseRevision` for command `store.set`: expected a non-negative integer"},
      {{{"baseRevision", 1.5}},
       "Invalid argument `baseRevision` for command `store.set`: expected a non-negative integer"},
      {{{"writer", 7}},
       "Invalid argument `writer` for command `store.set`: expected a string, got number"},
      {{{"writer", std::string(129, 'w')}},
       "Invalid argument `writer` for command `store.set`: longer than 128 characters"},
  };
  for (const auto& [extra, message] : cases) {
    Json arguments = base;
    arguments.update(extra);
    auto answer = pages.call("store.set", arguments);
    ASSERT_FALSE(answer) << extra.dump();
    EXPECT_EQ(answer.error(), message);
  }
  EXPECT_EQ(pages.stores.get_revised("zarn-board.json", "k")->revision, 0u);
  EXPECT_TRUE(pages.events_heard().empty());
}

}  // namespace
}  // namespace zarn
