/*
 * Checks that decoding takes a call's name and arguments, reads lone surrogates as U+FFFD and
 * refuses texts that are not calls. It also checks that the reader hands results back on the main
 * thread in read() order, and drops any still pending when it is destroyed.
 */
#include "platform/page_call_reader.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/json_nesting.h"

namespace zarn {
namespace {

TEST(DecodePageCall, TakesTheNameAndArgumentsAndRefusesWhatIsNotACall) {
  struct Case {
    std::string text;
    std::string name_or_error;
    // A null value marks a case that must fail, and name_or_error then holds the exact refusal
    // text.
    Json arguments;
  };
  const std::string malformed = "Malformed bridge message: expected {cmd, args}";
  // The surrogate case has a lone high surrogate, a full pair, and a lone low one followed by an
  // escaped backslash. The letters ud800 after that backslash stay literal text. The last case is
  // one level past the nesting limit.
  const std::vector<Case> cases = {
      {R"({"cmd":"store.get","args":{"name":"board"}})", "store.get", {{"name", "board"}}},
      {R"({"cmd":"list_agent_runs"})", "list_agent_runs", Json::object()},
      {R"({"cmd":"x","args":[1,2]})", "x", Json::array({1, 2})},
      // Half a character, as JSON.stringify writes it, reads as U+FFFD; a whole one stays.
      {R"({"cmd":"x","args":["\ud800","\ud83d\ude00","\udc00\\ud800"]})", "x",
       Json::array({"\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD\\ud800"})},
      {"not json", malformed, nullptr},
      {R"(["cmd","x"])", malformed, nullptr},
      {R"({"args":{}})", malformed, nullptr},
      {R"({"cmd":7})", malformed, nullptr},
      {std::string(kMaxJsonNesting + 1, '[') + std::string(kMaxJsonNesting + 1, ']'),
       std::string(kNestedTooDeeplyMessage), nullptr},
  };
  for (const auto& example : cases) {
    const auto call = decode_page_call(example.text);
    // Refusals are compared by message, so both the malformed text and the nesting message are
    // checked exactly.
    if (example.arguments.is_null()) {
      ASSERT_FALSE(call) << example.text;
      EXPECT_EQ(call.error(), example.name_or_error) << example.text;
    } else {
      ASSERT_TRUE(call) << example.text << ": " << call.error();
      EXPECT_EQ(call->name, example.name_or_error);
      EXPECT_EQ(call->arguments, example.arguments);
    }
  }
}

TEST(PageCallReader, HandsCallsBackOnTheMainThreadInTheirOrder) {
  PageCallReader reader;
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> handled;
  bool all_on_main_thread = true;
  // A large call first: the small ones after it must still come back behind it.
  Json board = Json::object();
  // Five thousand entries of a hundred characters each make the first call by far the slowest to
  // decode. The single decoder thread must still finish it before the small calls.
  for (int card = 0; card < 5000; ++card)
    board["card-" + std::to_string(card)] = std::string(100, 'x');
  const std::vector<std::string> texts = {
      Json{{"cmd", "store.set"}, {"args", {{"value", board}}}}.dump(),
      R"({"cmd":"first"})",
      "broken",
      R"({"cmd":"second","args":{}})",
  };
  for (const auto& text : texts) {
    // Each handler records whether the main thread ran it. A broken text still reaches its
    // handler, as an error.
    reader.read(text, [&](Result<PageCall> call) {
      all_on_main_thread = all_on_main_thread && std::this_thread::get_id() == main_thread;
      handled.push_back(call ? call->name : "error: " + call.error());
    });
  }
  // The ten-second bound makes a lost hand-back fail the test instead of hanging it.
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (handled.size() < texts.size() && g_get_monotonic_time() < deadline) {
    // A non-blocking iteration of the default context dispatches the idle source, and yielding
    // gives the decoder thread time to run.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  EXPECT_TRUE(all_on_main_thread);
  EXPECT_EQ(handled, (std::vector<std::string>{
                         "store.set", "first",
                         "error: Malformed bridge message: expected {cmd, args}", "second"}));
}

TEST(PageCallReader, DropsCallsNotYetHandedBackWhenItEnds) {
  int handled = 0;
  {
    // The reader is destroyed before the main context is iterated even once, so every decoded call
    // is still waiting behind the idle source.
    PageCallReader reader;
    for (int call = 0; call < 100; ++call) {
      reader.read(R"({"cmd":"noop"})", [&](Result<PageCall>) { ++handled; });
    }
  }
  // Running every pending source shows the destructor removed it: none of the hundred handlers
  // runs.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace zarn
