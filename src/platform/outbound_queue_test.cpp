#include "platform/outbound_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/events.h"
#include "support/event_recorder.h"

namespace zarn {
namespace {

OutboundMessage output(std::string_view card, std::string_view bytes) {
  return {OutboundMessage::Kind::kTerminalOutput, card, bytes};
}

OutboundMessage line(std::string_view card, std::string_view text) {
  return {OutboundMessage::Kind::kAgentText, card, text};
}

// Answers and events that must arrive are JSON texts the queue keeps; these stay alive.
const std::string& answer(int id) {
  static std::map<int, std::string> texts;
  return texts.try_emplace(id, Json{{"id", id}, {"ok", nullptr}}.dump()).first->second;
}

const std::string& completion(const std::string& card) {
  static std::map<std::string, std::string> texts;
  return texts
      .try_emplace(card,
                   Json{{"event", kAgentCompleteEvent}, {"payload", {{"card_id", card}}}}.dump())
      .first->second;
}

// Every frame until the queue is empty, each message written short: "pty CARD:BYTES",
// "line CARD:TEXT", "answer ID" or "complete CARD".
std::vector<std::string> drain(OutboundQueue& queue, size_t frame_bytes = 1 << 20,
                               size_t* frames = nullptr) {
  std::vector<std::string> seen;
  while (auto frame = queue.take_frame(frame_bytes)) {
    if (frames != nullptr) ++*frames;
    const Json messages = Json::parse(*frame);
    EXPECT_TRUE(messages.is_array());
    for (const Json& message : messages) {
      if (message.contains("id")) {
        seen.push_back("answer " + message["id"].dump());
        continue;
      }
      const Json& payload = message["payload"];
      const std::string card = payload["card_id"].get<std::string>();
      if (message["event"] == kPtyOutputEvent) {
        seen.push_back("pty " + card + ":" +
                       testing::decode_base64(payload["data"].get<std::string>()));
      } else if (message["event"] == kAgentOutputEvent) {
        seen.push_back("line " + card + ":" + payload["line"].get<std::string>());
      } else {
        seen.push_back("complete " + card);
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

// However many chunks and lines a card printed, a frame holds one of each per card; nothing
// gathers across an answer or a completion, so a completion never overtakes its card's output.
TEST(OutboundQueue, GathersEachCardsOutputButNeverAcrossAMessage) {
  Replays replays;
  OutboundQueue queue(replays.source());
  queue.show_terminals({"a", "b"});
  EXPECT_EQ(queue.push(output("a", "one ")), OutboundQueue::Pushed::kWakeWriter);
  EXPECT_EQ(queue.push(output("b", "bee ")), OutboundQueue::Pushed::kQueued);
  EXPECT_EQ(queue.push(line("a", "first\n")), OutboundQueue::Pushed::kQueued);
  queue.push(output("a", "two "));
  queue.push(line("b", "b line\n"));
  queue.push(line("a", "second\n"));
  queue.push(answer_message(answer(7)));
  queue.push(output("a", "three"));
  queue.push(line("a", "last\n"));
  queue.push(plain_message(completion("a")));
  queue.push(line("a", "after\n"));
  EXPECT_EQ(drain(queue),
            (std::vector<std::string>{"pty a:one two ", "pty b:bee ", "line a:first\nsecond\n",
                                      "line b:b line\n", "answer 7", "pty a:three", "line a:last\n",
                                      "complete a", "line a:after\n"}));
  EXPECT_EQ(queue.push(answer_message(answer(8))), OutboundQueue::Pushed::kWakeWriter)
      << "the writer went idle when it found nothing";
  EXPECT_TRUE(replays.asked.empty());
}

// An answer pushed while the writer waits for the display frame says so: the writer takes it, with
// everything ahead of it, without waiting; events and output wait for the frame.
TEST(OutboundQueue, AnAnswerTellsTheWriterNotToWaitForTheFrame) {
  OutboundQueue queue(Replays().source());
  queue.show_terminals({"a"});
  EXPECT_EQ(queue.push(output("a", "one ")), OutboundQueue::Pushed::kWakeWriter);
  EXPECT_FALSE(queue.answer_waiting());
  EXPECT_EQ(queue.push(plain_message(completion("a"))), OutboundQueue::Pushed::kQueued);
  EXPECT_FALSE(queue.answer_waiting());
  EXPECT_EQ(queue.push(answer_message(answer(1))), OutboundQueue::Pushed::kAnswerWaits);
  EXPECT_EQ(queue.push(answer_message(answer(2))), OutboundQueue::Pushed::kAnswerWaits);
  EXPECT_TRUE(queue.answer_waiting());
  queue.push(output("a", "two"));
  // A frame too small for all: the answers stay waiting until the frame that holds the last.
  ASSERT_TRUE(queue.take_frame(1));
  EXPECT_TRUE(queue.answer_waiting());
  EXPECT_EQ(drain(queue),
            (std::vector<std::string>{"complete a", "answer 1", "answer 2", "pty a:two"}));
  EXPECT_FALSE(queue.answer_waiting());
}

// A flood of lines from many cards costs a frame one entry per card, and each card's completion
// comes after its last line.
TEST(OutboundQueue, AFloodLeavesInFewFramesWithEachCompletionAfterItsOutput) {
  OutboundQueue queue(Replays().source());
  const std::vector<std::string> cards = {"a", "b", "c", "d", "e"};
  std::map<std::string, std::string> sent;
  for (int number = 0; number < 2000; ++number) {
    for (const auto& card : cards) {
      const std::string text = card + std::to_string(number) + "\n";
      sent[card] += text;
      queue.push(line(card, text));
    }
    if (number == 1999) queue.push(plain_message(completion("c")));
  }
  size_t frames = 0;
  const auto seen = drain(queue, 1 << 20, &frames);
  EXPECT_EQ(frames, 1u);
  ASSERT_EQ(seen.size(), cards.size() + 1);
  for (size_t index = 0; index < cards.size(); ++index) {
    EXPECT_EQ(seen[index], "line " + cards[index] + ":" + sent[cards[index]]);
  }
  EXPECT_EQ(seen.back(), "complete c");
}

TEST(OutboundQueue, APageGetsTerminalBytesOnlyOfTheTerminalsItShows) {
  OutboundQueue queue(Replays().source());
  EXPECT_EQ(queue.push(output("a", "unseen")), OutboundQueue::Pushed::kQueued);
  EXPECT_EQ(queue.waiting_bytes(), 0u);
  EXPECT_EQ(queue.take_frame(1 << 20), std::nullopt);

  queue.show_terminals({"a"});
  queue.push(output("a", "shown "));
  queue.push(output("b", "not shown"));
  queue.push(answer_message(answer(1)));
  queue.push(output("a", "waiting"));
  queue.show_terminals({"b"});  // the page moved to b's terminal: a's waiting bytes go
  queue.push(output("a", "gone"));
  queue.push(output("b", "now shown"));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"answer 1", "pty b:now shown"}));
}

// Past its bound a card's output is dropped, and the receiver gets, where it fell behind, a reset,
// the marker and the session's kept output; later output follows that, nothing twice.
TEST(OutboundQueue, OutputPastItsBoundBecomesOneReplay) {
  Replays replays;
  OutboundQueue queue(replays.source(), {.terminal_bytes_per_card = 16});
  queue.show_terminals({"a", "b"});
  queue.push(output("a", "0123456789"));
  queue.push(answer_message(answer(1)));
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

// Past a card's bound, or the page's, older text gives way to the marker and the newest lines.
TEST(OutboundQueue, TextPastItsBoundKeepsTheNewestLinesAfterAMarker) {
  struct Case {
    const char* name;
    OutboundLimits limits;
  };
  const std::vector<Case> cases = {
      {"card bound", {.text_bytes_per_card = 400}},
      {"page bound", {.text_bytes = 400}},
  };
  for (const Case& tested : cases) {
    SCOPED_TRACE(tested.name);
    OutboundQueue queue(Replays().source(), tested.limits);
    queue.push(line("other", "kept\n"));
    queue.push(answer_message(answer(1)));
    for (int number = 0; number < 100; ++number) {
      queue.push(line("a", "line " + std::to_string(number) + "\n"));
    }
    EXPECT_LE(queue.waiting_bytes(), 400u + answer(1).size());
    const auto seen = drain(queue);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "line other:kept\n");
    EXPECT_EQ(seen[1], "answer 1");
    EXPECT_TRUE(seen[2].starts_with("line a:" + std::string(kTextSkipMarker) + "line ")) << seen[2];
    EXPECT_TRUE(seen[2].ends_with("\nline 99\n"));
    queue.push(line("a", "fresh\n"));
    EXPECT_EQ(drain(queue), std::vector<std::string>{"line a:fresh\n"});
  }
}

TEST(OutboundQueue, AnswersPastTheirBoundCloseTheQueue) {
  OutboundQueue queue(Replays().source(), {.message_bytes = 100});
  const std::string big = Json(std::string(500, 'x')).dump();
  EXPECT_EQ(queue.push(plain_message(big)), OutboundQueue::Pushed::kWakeWriter)
      << "one message larger than the bound still goes when nothing else waits";
  EXPECT_EQ(queue.push(answer_message(answer(2))), OutboundQueue::Pushed::kOverflow);
  EXPECT_EQ(queue.waiting_bytes(), 0u);
  EXPECT_EQ(queue.push(answer_message(answer(3))), OutboundQueue::Pushed::kQueued);
  EXPECT_EQ(queue.take_frame(1 << 20), std::nullopt);
}

TEST(OutboundQueue, FramesStayNearTheirSizeAndKeepTheOrder) {
  OutboundQueue queue(Replays().source());
  for (int id = 0; id < 50; ++id) queue.push(answer_message(answer(id)));
  std::vector<std::string> expected;
  for (int id = 0; id < 50; ++id) expected.push_back("answer " + std::to_string(id));
  size_t frames = 0;
  EXPECT_EQ(drain(queue, 300, &frames), expected);
  EXPECT_GT(frames, 5u);
}

}  // namespace
}  // namespace zarn
