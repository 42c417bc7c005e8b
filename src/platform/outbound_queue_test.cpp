#include "platform/outbound_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/events.h"
#include "support/event_recorder.h"
#include "util/base64.h"

namespace zarn {
namespace {

OutboundMessage output(const std::string& card, const std::string& bytes) {
  return event_message(kPtyOutputEvent, Json{{"card_id", card}, {"data", encode_base64(bytes)}});
}

OutboundMessage line(const std::string& card, const std::string& text) {
  return event_message(kAgentOutputEvent, Json{{"card_id", card}, {"line", text}});
}

OutboundMessage answer(int id) {
  return plain_message(Json{{"id", id}, {"ok", nullptr}}.dump());
}

// Every frame until the queue is empty, each message written short: "pty CARD:BYTES",
// "line CARD:TEXT" or "answer ID".
std::vector<std::string> drain(OutboundQueue& queue, size_t frame_bytes = 1 << 20) {
  std::vector<std::string> seen;
  while (auto frame = queue.take_frame(frame_bytes)) {
    const Json messages = Json::parse(*frame);
    EXPECT_TRUE(messages.is_array());
    for (const Json& message : messages) {
      if (message.contains("id")) {
        seen.push_back("answer " + message["id"].dump());
      } else if (message["event"] == kPtyOutputEvent) {
        seen.push_back("pty " + message["payload"]["card_id"].get<std::string>() + ":" +
                       testing::decode_base64(message["payload"]["data"].get<std::string>()));
      } else {
        seen.push_back("line " + message["payload"]["card_id"].get<std::string>() + ":" +
                       message["payload"]["line"].get<std::string>());
      }
    }
  }
  return seen;
}

struct Replays {
  std::vector<std::string> asked;
  std::string kept = "KEPT";
  ReplaySource source() {
    return [this](const std::string& card, const std::function<void(std::string_view)>& use) {
      asked.push_back(card);
      use(kept);
    };
  }
};

TEST(OutboundQueue, WakesAnIdleWriterOnceAndMergesOutputNeverAcrossAnAnswer) {
  Replays replays;
  OutboundQueue queue(replays.source());
  EXPECT_EQ(queue.push(output("a", "one ")), OutboundQueue::Pushed::kWakeWriter);
  EXPECT_EQ(queue.push(output("b", "bee ")), OutboundQueue::Pushed::kQueued);
  EXPECT_EQ(queue.push(output("a", "two ")), OutboundQueue::Pushed::kQueued);
  queue.push(answer(7));
  queue.push(output("a", "three"));
  queue.push(line("a", "a line\n"));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"pty a:one two ", "pty b:bee ", "answer 7",
                                                    "pty a:three", "line a:a line\n"}));
  EXPECT_EQ(queue.push(answer(8)), OutboundQueue::Pushed::kWakeWriter)
      << "the writer went idle when it found nothing";
  EXPECT_TRUE(replays.asked.empty());
}

TEST(OutboundQueue, FramesStayNearTheirSizeAndKeepTheOrder) {
  OutboundQueue queue(Replays().source());
  for (int id = 0; id < 50; ++id) queue.push(answer(id));
  std::vector<std::string> expected;
  for (int id = 0; id < 50; ++id) expected.push_back("answer " + std::to_string(id));
  size_t frames = 0;
  std::vector<std::string> seen;
  while (auto frame = queue.take_frame(300)) {
    ++frames;
    for (const Json& message : Json::parse(*frame))
      seen.push_back("answer " + message["id"].dump());
  }
  EXPECT_EQ(seen, expected);
  EXPECT_GT(frames, 5u);
}

// Past its bound a card's output is dropped, and the receiver gets, where it fell behind, a reset,
// the marker and the session's kept output; later output follows that, nothing twice.
TEST(OutboundQueue, OutputPastItsBoundBecomesOneReplay) {
  Replays replays;
  OutboundQueue queue(
      replays.source(),
      {.message_bytes = 1 << 20, .terminal_bytes_per_card = 16, .agent_bytes_per_card = 1 << 20});
  queue.push(output("a", "0123456789"));
  queue.push(answer(1));
  queue.push(output("a", "abcdefghij"));  // 20 bytes of "a" waiting: past the bound
  queue.push(output("a", "dropped"));
  queue.push(output("b", "other card"));
  const std::vector<std::string> first = drain(queue);
  const std::string replay =
      "pty a:\x1b"
      "c" +
      std::string(kTerminalSkipMarker) + "KEPT";
  EXPECT_EQ(first, (std::vector<std::string>{"answer 1", replay, "pty b:other card"}));
  EXPECT_EQ(replays.asked, std::vector<std::string>{"a"});
  queue.push(output("a", "after"));
  EXPECT_EQ(drain(queue), std::vector<std::string>{"pty a:after"});
}

TEST(OutboundQueue, AgentLinesPastTheirBoundAreCountedInOneLine) {
  OutboundQueue queue(
      Replays().source(),
      {.message_bytes = 1 << 20, .terminal_bytes_per_card = 1 << 20, .agent_bytes_per_card = 200});
  for (int i = 0; i < 5; ++i) queue.push(line("a", "line " + std::to_string(i) + "\n"));
  const auto seen = drain(queue);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "line a:line 0\n");
  const std::string skipped = "line a:[Zarn skipped " + std::to_string(6 - seen.size()) +
                              " lines of output that this view could not take in time]\n";
  EXPECT_EQ(seen.back(), skipped);
  queue.push(line("a", "fresh\n"));
  EXPECT_EQ(drain(queue), std::vector<std::string>{"line a:fresh\n"});
}

TEST(OutboundQueue, AnswersPastTheirBoundCloseTheQueue) {
  OutboundQueue queue(
      Replays().source(),
      {.message_bytes = 100, .terminal_bytes_per_card = 1 << 20, .agent_bytes_per_card = 1 << 20});
  const std::string big(500, 'x');
  EXPECT_EQ(queue.push(plain_message(Json(big).dump())), OutboundQueue::Pushed::kWakeWriter)
      << "one message larger than the bound still goes when nothing else waits";
  EXPECT_EQ(queue.push(answer(2)), OutboundQueue::Pushed::kOverflow);
  EXPECT_EQ(queue.waiting_bytes(), 0u);
  EXPECT_EQ(queue.push(answer(3)), OutboundQueue::Pushed::kQueued);
  EXPECT_EQ(queue.take_frame(1 << 20), std::nullopt);
}

}  // namespace
}  // namespace zarn
