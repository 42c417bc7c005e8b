/*
 * Drives the platform commands through a real Dispatcher over StoreFiles in a temporary folder, so
 * each call goes through argument decoding, the store lane and the handlers. The StorePages
 * fixture makes one call at a time and records every store-changed event, for the tests of
 * revisions, announcements and malformed arguments.
 */
#include "platform/platform_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "core/dispatcher.h"
#include "support/awaited_answer.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

using Answer = testing::AwaitedAnswer;

TEST(PlatformCommands, FinishingWritesEveryQueuedStoreCallToDiskAndRefusesLaterOnes) {
  TempDir folder;
  EventSink events;
  {
    StoreFiles stores(folder.path());
    const auto commands = platform_commands(stores);
    Dispatcher dispatcher(commands, events, nullptr);
    for (int n = 0; n < 100; ++n) {
      dispatcher.dispatch("store.set",
                          Json{{"name", "zarn-board.json"}, {"key", "n"}, {"value", n}},
                          [](Result<Json>) {});
    }
    dispatcher.dispatch("store.save", Json{{"name", "zarn-board.json"}}, [](Result<Json>) {});
    // The test expects finish() to run every queued call before it returns; the save follows the
    // last set in the store lane's call order, so the disk ends with 99.
    dispatcher.finish();
    Answer late;
    dispatcher.dispatch("store.load", Json{{"name", "zarn-board.json"}}, late.responder());
    // A zero wait requires the refusal to be answered already when dispatch returns.
    ASSERT_TRUE(late.arrives_within(0ms));
    auto refused = late.future.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Zarn is shutting down");
  }
  // A new StoreFiles reads the file afresh after the first one is destroyed, so this sees only
  // what save put on disk.
  StoreFiles reopened(folder.path());
  EXPECT_EQ(*reopened.get("zarn-board.json", "n"), Json(99));
}

// Runs platform calls one after another, as one page's calls in the store lane, and gives each
// answer.
struct StorePages {
  // Members are built in this order and destroyed in reverse: the dispatcher, holding the commands
  // whose handlers point at stores, goes first.
  TempDir folder;
  EventSink events;
  StoreFiles stores{folder.path()};
  std::vector<CommandSpec> commands = platform_commands(stores);
  Dispatcher dispatcher{commands, events, nullptr};
  std::mutex mutex;  // guards heard
  std::vector<Json> heard;

  StorePages() {
    // Only store-changed payloads are kept; the subscriber and events_heard share heard, so both
    // take the mutex.
    events.subscribe([this](const CoreEvent& event) {
      if (event.name != kStoreChangedEvent) return;
      const std::lock_guard lock(mutex);
      heard.push_back(*event.payload);
    });
  }
  Result<Json> call(const std::string& name, Json arguments) {
    Answer answer;
    dispatcher.dispatch(name, arguments, answer.responder());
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
  // Based on 0 while the store is at 1: nothing changes, written is false, and the answer carries
  // 1 so that tab-b can read again.
  auto stale = write("tab-b", "card from b", 0);
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ(*stale, (Json{{"written", false}, {"revision", 1}}));
  auto retried = write("tab-b", "cards from a and b", 1);
  EXPECT_EQ(*retried, (Json{{"written", true}, {"revision", 2}}));
  // A delete without a writer still counts as a write, even of a key never set, taking the
  // revision from 2 to 3.
  auto removed = pages.call("store.delete", {{"name", "zarn-board.json"}, {"key", "other"}});
  EXPECT_EQ(*removed, (Json{{"written", true}, {"revision", 3}}));

  // The refused stale write announced nothing, and the delete's writer is null.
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
  // -1 fails the sign check, "3" and 1.5 are not JSON integers, and 129 characters is one past the
  // limit.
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
  // Each case is refused before StoreFiles::set runs, so the store stays at revision 0 and no
  // event is heard.
  EXPECT_EQ(pages.stores.get_revised("zarn-board.json", "k")->revision, 0u);
  EXPECT_TRUE(pages.events_heard().empty());
}

}  // namespace
}  // namespace zarn
