/*
 * Exercises the command path end to end: how decode_arguments accepts or rejects each ArgType and
 * words its errors, how Dispatcher looks names up and which thread or lane runs each RunMode, and
 * how EventSink orders events from concurrent emitters. Most dispatcher tests build a small
 * CommandSpec table, dispatch or call through it, and check the answer, the running thread or the
 * order of side effects. Lane tests block one handler on a promise so that the other lanes and
 * callers must make progress around it. The last test checks the app's real command_table for
 * duplicate names and key style.
 */
#include "core/command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "app/command_table.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "pty/registry.h"
#include "support/awaited_answer.h"

namespace zarn {
namespace {

// A command whose one argument has the given type; it answers the decoded value.
CommandSpec probe(ArgType type, RunMode mode = RunMode::kSync) {
  // The lambda captures `type` by value and switches on it, so one spec shape covers every
  // ArgType, each reading the value back through its matching typed accessor.
  return {
      "probe", {{"value", type}}, mode, false, [type](CommandContext&, const CommandArgs& args) {
        // Both JSON kinds read through args.json, so a missing optional JSON value comes back as
        // whatever the decoder stored for it, which the cases below expect to be null.
        switch (type) {
          case ArgType::kString:
            return Result<Json>(Json(args.string("value")));
          case ArgType::kBoolean:
            return Result<Json>(Json(args.boolean("value")));
          case ArgType::kStringList:
            return Result<Json>(Json(args.string_list("value")));
          case ArgType::kInt64:
            return Result<Json>(Json(args.int64("value")));
          case ArgType::kUint16:
            return Result<Json>(Json(args.uint16("value")));
          case ArgType::kOptionalUint32:
            return Result<Json>(Json(args.optional_uint32("value")));
          case ArgType::kOptionalBoolean:
            return Result<Json>(Json(args.optional_boolean("value")));
          case ArgType::kOptionalString:
            return Result<Json>(Json(args.optional_string("value")));
          case ArgType::kOptionalStringList:
            return Result<Json>(Json(args.optional_string_list("value")));
          case ArgType::kJson:
          case ArgType::kOptionalJson:
            return Result<Json>(args.json("value"));
        }
        // Returned only if `type` matches none of the listed enumerators.
        return Result<Json>(Error{"unreachable"});
      }};
}

// Sentinel that tells the loops to leave the "value" key out entirely; it is not valid JSON, so no
// case's JSON text can equal it.
constexpr const char* kMissing = "<missing>";

// An empty `answer` means the call must fail; otherwise the decoded value's dump() must equal it
// exactly, e.g. a kUint16 of 65535 passes but 65536 fails, and a kInt64 of 9223372036854775807
// passes but one more fails.
TEST(DecodeArguments, AcceptsAndRejectsByTypeAndRange) {
  // `given` is the JSON text of the value (or kMissing to leave the key out); `answer` is the
  // decoded value as JSON text, or empty when the call must fail.
  const struct {
    ArgType type;
    std::string given;
    std::string answer;
  } cases[] = {
      {ArgType::kString, R"("")", R"("")"},
      {ArgType::kString, R"("  /tmp/x ")", R"("  /tmp/x ")"},
      {ArgType::kString, "null", ""},
      {ArgType::kString, kMissing, ""},
      {ArgType::kString, "3", ""},
      {ArgType::kBoolean, "true", "true"},
      {ArgType::kBoolean, "0", ""},
      {ArgType::kBoolean, R"("true")", ""},
      {ArgType::kStringList, "[]", "[]"},
      {ArgType::kStringList, R"(["a","b"])", R"(["a","b"])"},
      {ArgType::kStringList, R"(["a",1])", ""},
      {ArgType::kStringList, R"("a")", ""},
      {ArgType::kInt64, "0", "0"},
      {ArgType::kInt64, "-5", "-5"},
      {ArgType::kInt64, "9223372036854775807", "9223372036854775807"},
      {ArgType::kInt64, "9223372036854775808", ""},
      {ArgType::kInt64, "1.5", ""},
      {ArgType::kInt64, "1.0", ""},
      {ArgType::kInt64, R"("0")", ""},
      {ArgType::kUint16, "0", "0"},
      {ArgType::kUint16, "65535", "65535"},
      {ArgType::kUint16, "65536", ""},
      {ArgType::kUint16, "-1", ""},
      {ArgType::kOptionalUint32, kMissing, "null"},
      {ArgType::kOptionalUint32, "null", "null"},
      {ArgType::kOptionalUint32, "4294967295", "4294967295"},
      {ArgType::kOptionalUint32, "4294967296", ""},
      {ArgType::kOptionalUint32, "-1", ""},
      {ArgType::kOptionalUint32, "2.5", ""},
      {ArgType::kOptionalBoolean, kMissing, "null"},
      {ArgType::kOptionalBoolean, "null", "null"},
      {ArgType::kOptionalBoolean, "false", "false"},
      {ArgType::kOptionalBoolean, "1", ""},
      {ArgType::kOptionalString, kMissing, "null"},
      {ArgType::kOptionalString, R"("npm ci")", R"("npm ci")"},
      {ArgType::kOptionalString, "[]", ""},
      {ArgType::kOptionalStringList, kMissing, "null"},
      {ArgType::kOptionalStringList, "null", "null"},
      {ArgType::kOptionalStringList, R"([".env"])", R"([".env"])"},
      {ArgType::kOptionalStringList, R"([".env",2])", ""},
      {ArgType::kJson, R"({"cards":[1,"two",null]})", R"({"cards":[1,"two",null]})"},
      {ArgType::kJson, "null", "null"},
      {ArgType::kJson, kMissing, ""},
      {ArgType::kOptionalJson, kMissing, "null"},
      {ArgType::kOptionalJson, "1.5", "1.5"},
  };
  // Each case builds its own one-command table and dispatcher, so no state carries from one case
  // to the next.
  for (const auto& c : cases) {
    const CommandSpec command = probe(c.type);
    Json arguments = Json::object();
    // Parsing the text rather than building Json by hand lets "1.0" arrive as a floating value,
    // which kInt64 must reject even though it is whole.
    if (c.given != kMissing) arguments["value"] = Json::parse(c.given);
    // An extra key the spec does not list must be ignored, never rejected; every case carries it.
    arguments["unlisted"] = "ignored";
    EventSink events;
    // A null registry is enough here because probe never takes the registry.
    Dispatcher dispatcher(std::span(&command, 1), events, nullptr);
    const Result<Json> answer = dispatcher.call("probe", arguments);
    // A failure must name both the key and the command in backquotes, so a caller can tell which
    // argument of which command was wrong.
    if (c.answer.empty()) {
      ASSERT_FALSE(answer.ok()) << c.given;
      EXPECT_NE(answer.error().find("`value`"), std::string::npos) << answer.error();
      EXPECT_NE(answer.error().find("`probe`"), std::string::npos) << answer.error();
    } else {
      ASSERT_TRUE(answer.ok()) << c.given << ": " << answer.error();
      EXPECT_EQ(answer->dump(), c.answer);
    }
  }
}

// Errors follow the spec's argument order, not the order of keys in the JSON object.
TEST(DecodeArguments, ReportsTheFirstBadKeyInTableOrderAndNeverLeaksStrings) {
  // Stays zero throughout: decode_arguments only decodes and never invokes the handler.
  std::atomic<int> runs = 0;
  const CommandSpec command{"ordered",
                            {{"first", ArgType::kString}, {"second", ArgType::kUint16}},
                            RunMode::kSync,
                            false,
                            [&runs](CommandContext&, const CommandArgs&) {
                              ++runs;
                              return Result<Json>(Json(nullptr));
                            }};
  const struct {
    std::string arguments;
    std::string bad_key;
  } cases[] = {
      {R"({"second": 70000})", "`first`"},
      {R"({"second": 70000, "first": 1})", "`first`"},
      {R"({"first": "ok", "second": 70000})", "`second`"},
      {R"([])", "`first`"},
  };
  // In the second case "second" is also out of range, yet "first" (given as a number) is reported
  // because it comes first in the table. A JSON array as the whole argument set fails on the first
  // key.
  for (const auto& c : cases) {
    auto decoded = decode_arguments(command, Json::parse(c.arguments));
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().find(c.bad_key), std::string::npos) << decoded.error();
  }
  // A wrong-typed value must be described by its type only; the string itself must not appear in
  // the message.
  auto secret = decode_arguments(command, Json::parse(R"({"first": "ok", "second": "hunter2"})"));
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().find("hunter2"), std::string::npos) << secret.error();
  EXPECT_EQ(runs, 0);
}

// Each reason is checked as the full message after a fixed prefix, so a change of wording here is
// a change of what every transport shows.
TEST(DecodeArguments, MessagesNameTheKeyAndTheExpectedTypeButNeverTheValue) {
  const struct {
    ArgType type;
    std::string given;
    std::string reason;
  } cases[] = {
      {ArgType::kString, kMissing, "missing required key"},
      {ArgType::kString, "null", "expected a string, got null"},
      {ArgType::kString, "918273645501", "expected a string, got a number"},
      {ArgType::kString, R"({"token": "hunter2"})", "expected a string, got an object"},
      {ArgType::kString, R"(["hunter2"])", "expected a string, got a list"},
      {ArgType::kBoolean, R"("hunter2")", "expected a boolean, got a string"},
      {ArgType::kStringList, R"(["hunter2", 918273645501])",
       "expected a list of strings, got a list with an item that is not a string"},
      {ArgType::kInt64, "918273645501.5",
       "expected a signed 64-bit integer, got a number with a fraction"},
      {ArgType::kInt64, "18446744073709551615",
       "expected a signed 64-bit integer, got an integer out of range"},
      {ArgType::kUint16, "918273645501",
       "expected an unsigned 16-bit integer, got an integer out of range"},
      {ArgType::kOptionalUint32, "-918273645501",
       "expected an unsigned 32-bit integer or null, got an integer out of range"},
      {ArgType::kOptionalBoolean, R"("hunter2")", "expected a boolean or null, got a string"},
  };
  // Values come from the parsed JSON text as written, so large numbers, fractions and nested
  // values all reach the decoder as the caller would send them.
  for (const auto& c : cases) {
    Json arguments = Json::object();
    if (c.given != kMissing) arguments["value"] = Json::parse(c.given);
    auto decoded = decode_arguments(probe(c.type), arguments);
    ASSERT_FALSE(decoded.ok()) << c.given;
    // The prefix is identical for every type; only the reason after the colon varies, naming the
    // expected type and the kind of value given.
    EXPECT_EQ(decoded.error(), "Invalid argument `value` for command `probe`: " + c.reason);
  }
}

// Lookup is exact: a change of case, a trailing space or an empty name finds nothing.
TEST(Dispatcher, UnknownNamesRunNothingAndLetterCaseCounts) {
  std::atomic<int> runs = 0;
  const CommandSpec command{"get_default_branch",
                            {},
                            RunMode::kSync,
                            false,
                            [&runs](CommandContext&, const CommandArgs&) {
                              ++runs;
                              return Result<Json>(Json("main"));
                            }};
  EventSink events;
  Dispatcher dispatcher(std::span(&command, 1), events, nullptr);
  bool responded = false;
  // dispatch() returns false for an unknown name and must not call the responder, leaving the
  // caller to answer.
  for (const char* name : {"Get_default_branch", "get_default_branch ", "", "GET_DEFAULT_BRANCH"}) {
    EXPECT_FALSE(
        dispatcher.dispatch(name, Json::object(), [&](Result<Json>) { responded = true; }));
  }
  EXPECT_FALSE(responded);
  EXPECT_EQ(runs, 0);
  // call(), unlike dispatch(), answers an unknown name itself with unknown_command_message.
  const auto answer = dispatcher.call("get_Default_branch", Json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), unknown_command_message("get_Default_branch"));
  EXPECT_EQ(dispatcher.call("get_default_branch", Json::object())->get<std::string>(), "main");
  // Exactly one run: only the correctly spelled call reached the handler.
  EXPECT_EQ(runs, 1);
}

// A door's command named as one of the core's would shadow it unseen.
TEST(Dispatcher, RefusesATableWithTwoCommandsOfOneName) {
  // Both probe specs are named "probe", so building the dispatcher's name map hits a duplicate and
  // the constructor throws.
  const CommandSpec commands[] = {probe(ArgType::kString), probe(ArgType::kBoolean)};
  EventSink events;
  EXPECT_THROW(Dispatcher(commands, events, nullptr), std::logic_error);
}

// Covers sync, terminal-lane sync and async modes; none may run on the thread that called, even
// though call() blocks that thread until the answer arrives.
TEST(Dispatcher, RunsNoCommandOnTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  const auto where = [caller](CommandContext&, const CommandArgs&) {
    return Result<Json>(Json(std::this_thread::get_id() == caller ? "caller" : "worker"));
  };
  const CommandSpec commands[] = {{"sync", {}, RunMode::kSync, false, where},
                                  {"terminal", {}, RunMode::kSync, true, where},
                                  {"async", {}, RunMode::kAsync, false, where},
                                  {"throws",
                                   {},
                                   RunMode::kSync,
                                   false,
                                   [](CommandContext&, const CommandArgs&) -> Result<Json> {
                                     throw std::runtime_error("boom");
                                   }}};
  EventSink events;
  // A real registry is needed because the "terminal" command takes it; with a null registry that
  // command would answer an error instead of running.
  PtyRegistry registry(events);
  Dispatcher dispatcher(commands, events, &registry);
  for (const char* name : {"sync", "terminal", "async"}) {
    EXPECT_EQ(dispatcher.call(name, Json::object())->get<std::string>(), "worker") << name;
  }
  // A handler's exception must come back as an error answer that carries its what() text, not
  // escape through call().
  const auto thrown = dispatcher.call("throws", Json::object());
  ASSERT_FALSE(thrown.ok());
  EXPECT_NE(thrown.error().find("boom"), std::string::npos);
}

// A sync command that hangs (a secret store waiting for an unlock) holds up neither the caller
// nor the terminal lane, whose commands keep their call order.
TEST(Dispatcher, ABlockedSyncCommandHoldsUpOnlyItsOwnLane) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex order_mutex;
  std::vector<int64_t> order;
  const CommandSpec commands[] = {{"hangs",
                                   {},
                                   RunMode::kSync,
                                   false,
                                   [released](CommandContext&, const CommandArgs&) {
                                     // Blocks its worker thread until the test releases it at the
                                     // end.
                                     released.wait();
                                     return Result<Json>(Json(nullptr));
                                   }},
                                  {"keystroke",
                                   {{"sequence", ArgType::kInt64}},
                                   RunMode::kSync,
                                   true,
                                   [&](CommandContext&, const CommandArgs& args) {
                                     std::lock_guard lock(order_mutex);
                                     order.push_back(args.int64("sequence"));
                                     return Result<Json>(Json(nullptr));
                                   }}};
  EventSink events;
  PtyRegistry registry(events);
  Dispatcher dispatcher(commands, events, &registry);

  std::promise<void> hung_answer;
  const auto started = std::chrono::steady_clock::now();
  // The hung command's responder only records that its answer came; dispatch itself must return at
  // once.
  ASSERT_TRUE(
      dispatcher.dispatch("hangs", Json::object(), [&](Result<Json>) { hung_answer.set_value(); }));
  constexpr int kKeystrokes = 200;
  std::promise<void> all_answered;
  std::atomic<int> answered = 0;
  // 200 keystrokes tagged 0 to 199; the terminal lane must run them in dispatch order.
  for (int sequence = 0; sequence < kKeystrokes; ++sequence) {
    ASSERT_TRUE(dispatcher.dispatch("keystroke", Json{{"sequence", sequence}}, [&](Result<Json>) {
      if (++answered == kKeystrokes) all_answered.set_value();
    }));
  }
  // All 201 dispatches together must take under half a second, showing dispatch only queues work.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500))
      << "dispatch() waited for a command";
  // If the terminal lane shared the hung thread, this one-second wait would time out.
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(1)), std::future_status::ready)
      << "the terminal lane waited behind the hung command";
  {
    std::lock_guard lock(order_mutex);
    std::vector<int64_t> expected(kKeystrokes);
    std::iota(expected.begin(), expected.end(), 0);
    // Dispatch order 0, 1, ..., 199 must equal execution order, which holds only if the lane runs
    // one task at a time in posting order.
    EXPECT_EQ(order, expected);
  }
  // Released last, after the keystrokes are checked, so the hung command's answer still arrives
  // and its worker is free before the dispatcher is destroyed.
  release.set_value();
  EXPECT_EQ(hung_answer.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

using Answer = testing::AwaitedAnswer;

// The store and desktop lanes share a pool of two threads; a kDoorThread command runs inside
// dispatch on the caller's thread.
TEST(Dispatcher, ASlowDiskCommandHoldsUpNeitherTheDoorNorTheOtherLane) {
  using namespace std::chrono_literals;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Recorded so the test can show the store command ran elsewhere.
  const auto door = std::this_thread::get_id();
  std::thread::id ran_on;
  // Builds a handler that answers a fixed string, for the two quick commands.
  const auto answers = [](const char* text) {
    return [text](CommandContext&, const CommandArgs&) { return Result<Json>(Json(text)); };
  };
  const CommandSpec commands[] = {
      {"store.slow",
       {},
       RunMode::kStore,
       false,
       [&, released](CommandContext&, const CommandArgs&) {
         ran_on = std::this_thread::get_id();
         released.wait();
         return Result<Json>(Json("saved"));
       }},
      {"dialog.quick", {}, RunMode::kDesktop, false, answers("listed")},
      {"window.quick", {}, RunMode::kDoorThread, false, answers("moved")}};
  EventSink events;
  Dispatcher dispatcher(commands, events, nullptr);

  Answer slow, listed, moved;
  ASSERT_TRUE(dispatcher.dispatch("store.slow", Json::object(), slow.responder()));
  ASSERT_TRUE(dispatcher.dispatch("dialog.quick", Json::object(), listed.responder()));
  ASSERT_TRUE(dispatcher.dispatch("window.quick", Json::object(), moved.responder()));
  // Zero wait succeeds only if the answer was already set before dispatch returned.
  EXPECT_TRUE(moved.arrives_within(0ms)) << "a door-thread command answers inside dispatch";
  // The desktop lane answers while the store lane is still blocked.
  EXPECT_TRUE(listed.arrives_within(5s)) << "the desktop lane waited for the store lane";
  // Still blocked on `released`, so no answer may have come yet.
  EXPECT_FALSE(slow.arrives_within(50ms));
  release.set_value();
  ASSERT_TRUE(slow.arrives_within(5s));
  EXPECT_EQ(*slow.future.get(), Json("saved"));
  EXPECT_NE(ran_on, door);
  // Unknown names return false here too, even when they share a prefix with a known command.
  EXPECT_FALSE(dispatcher.dispatch("store.unknown", Json::object(), [](Result<Json>) {}));
}

// 200 appends are queued on the store lane, then a throwing command on the same lane.
TEST(Dispatcher, ALaneKeepsTheOrderOfItsCallsAndAThrowingHandlerAnswersAnError) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::vector<int64_t> seen;
  const CommandSpec commands[] = {{"store.append",
                                   {{"n", ArgType::kInt64}},
                                   RunMode::kStore,
                                   false,
                                   [&](CommandContext&, const CommandArgs& args) {
                                     const std::lock_guard lock(mutex);
                                     seen.push_back(args.int64("n"));
                                     return Result<Json>(Json(nullptr));
                                   }},
                                  {"store.broken",
                                   {},
                                   RunMode::kStore,
                                   false,
                                   [](CommandContext&, const CommandArgs&) -> Result<Json> {
                                     throw std::runtime_error("the disk is gone");
                                   }}};
  EventSink events;
  Dispatcher dispatcher(commands, events, nullptr);
  for (int n = 0; n < 200; ++n) {
    dispatcher.dispatch("store.append", Json{{"n", n}}, [](Result<Json>) {});
  }
  Answer broken;
  dispatcher.dispatch("store.broken", Json::object(), broken.responder());
  // Because the lane keeps call order, by the time "store.broken" answers every earlier append has
  // already run, so `seen` needs no further waiting.
  ASSERT_TRUE(broken.arrives_within(5s));
  auto answer = broken.future.get();
  ASSERT_FALSE(answer);
  // The error text is "Command `<name>` failed: " followed by the exception's message.
  EXPECT_TRUE(answer.error().starts_with("Command `store.broken` failed: ")) << answer.error();
  const std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 200u);
  // Values 0 to 199 in order prove one task at a time in posting order on this lane.
  for (int n = 0; n < 200; ++n) EXPECT_EQ(seen[n], n);
}

// Four threads emit 2000 events each; each emitter's sequence must reach the listener in order.
TEST(EventSink, DeliversEachEmittersEventsInOrder) {
  EventSink events;
  std::vector<std::pair<int, int>> received;  // (emitter, sequence)
  // The listener pushes into a plain vector with no lock of its own; EventSink delivers under its
  // own mutex, so listener calls never overlap.
  events.subscribe([&](const CoreEvent& event) {
    const Json& payload = *event.payload;
    received.emplace_back(payload["emitter"].get<int>(), payload["sequence"].get<int>());
  });
  std::vector<std::thread> emitters;
  for (int emitter = 0; emitter < 4; ++emitter) {
    emitters.emplace_back([&events, emitter] {
      for (int sequence = 0; sequence < 2000; ++sequence) {
        events.emit(kAgentOutputEvent, Json{{"emitter", emitter}, {"sequence", sequence}});
      }
    });
  }
  for (auto& thread : emitters) thread.join();
  // 4 emitters times 2000 events is 8000; none may be dropped.
  ASSERT_EQ(received.size(), 8000u);
  int next[4] = {0, 0, 0, 0};
  // Events of different emitters may interleave, but each emitter's sequence must rise by one each
  // time.
  for (const auto& [emitter, sequence] : received) EXPECT_EQ(sequence, next[emitter]++);
}

// Command names may contain underscores, as validate_project_path does; argument keys may not.
TEST(CommandTable, NamesAreUniqueAndEveryKeyIsCamelCase) {
  std::set<std::string_view> names;
  for (const auto& command : command_table()) {
    // insert() returns false on a second copy of a name, which flags the duplicate.
    EXPECT_TRUE(names.insert(command.name).second) << "duplicate " << command.name;
    for (const auto& arg : command.args) {
      EXPECT_EQ(arg.key.find('_'), std::string_view::npos) << command.name << " " << arg.key;
    }
  }
  // Guards against an empty or wrong table passing the loop above vacuously.
  EXPECT_TRUE(names.contains("validate_project_path"));
}

}  // namespace
}  // namespace zarn
