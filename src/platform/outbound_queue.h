// OutboundQueue: what waits to go out to one page (a browser tab or the window), gathered into
// frames and bounded whatever the page's pace.
//
// The door takes at most one frame per display frame (about 16 ms) and sends it as one message:
// a JSON array, in order, of answers, events and each card's output since the previous frame.
// Output is gathered per card: however many chunks and lines a card printed, a frame holds for
// it one "agent-output" (its new lines, joined) and one "pty-output" (its new terminal bytes), so
// the page's work per frame grows with the cards that printed, not with the lines. A card's output
// is never gathered across another message: an "agent-complete" or an answer stays behind the
// output emitted before it and ahead of the output emitted after it (the page reads a terminal's
// buffer by a call and writes the output that follows its answer).
//
// What is kept, and its bounds:
//  - answers and the events that must arrive ("agent-complete", the page's own events): kept in
//    order up to `message_bytes` waiting; the push that would go beyond answers kOverflow, the
//    queue closes (drops everything, takes nothing more) and the receiver must be let go. A tab is
//    disconnected and reconnects; it never misses an answer without knowing.
//  - terminal output, only of the cards whose terminal the page shows (show_terminals; none at
//    first): past `terminal_bytes_per_card` waiting for a card, its waiting bytes and every
//    further chunk are dropped, and when the page reaches that point it gets in their place one
//    chunk holding a terminal reset, a marker line and the session's kept output (the
//    ReplaySource, read at that moment); the card's chunks then flow again, no gap, no repeat.
//  - agent output lines, for the tiles: past `text_bytes_per_card` waiting for a card, or
//    `text_bytes` for all cards together, the card's older waiting text is dropped and the
//    newest text follows kTextSkipMarker (the tile shows the tail; the session buffer keeps the
//    rest for the terminal view).
//
// Frames are for output: an answer to a call is not held for the next display frame. While one
// waits, answer_waiting() tells the writer to take frames at once (what waited ahead of the answer
// leaves first, in order, then the answer).
//
// Threads: push() and show_terminals() from any thread, take_frame() from the receiver's one
// writer. The writer is idle once take_frame() found nothing; the push after that answers
// kWakeWriter, and its caller must get the writer going again. An answer pushed while the writer
// is busy answers kAnswerWaits: the writer may be waiting for the next display frame, and its
// caller must get it to look again.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/events.h"
#include "util/result.h"

namespace zarn {

// The page says which cards' terminals it shows with this call, {cardIds: [id, …]}, which each
// door answers itself for its own page.
inline constexpr std::string_view kShowTerminalsCommand = "bridge.show_terminals";

using CardIdSet = std::set<std::string, std::less<>>;

// A message to push; it views text that needs to live only during the push.
struct OutboundMessage {
  enum class Kind {
    kMessage,         // text: the JSON of an event that must arrive
    kAnswer,          // text: the JSON of an answer to a call
    kTerminalOutput,  // text: raw bytes of card_id's terminal
    kAgentText,       // text: lines of card_id's headless run
  };
  Kind kind = Kind::kMessage;
  std::string_view card_id;
  std::string_view text;
};

// The message for an event; a JSON event is written into `json_storage`, which the message views.
OutboundMessage event_message(const CoreEvent& event, std::string& json_storage);
inline OutboundMessage plain_message(std::string_view json_text) {
  return {OutboundMessage::Kind::kMessage, {}, json_text};
}
inline OutboundMessage answer_message(std::string_view json_text) {
  return {OutboundMessage::Kind::kAnswer, {}, json_text};
}

inline constexpr std::string_view kTerminalSkipMarker =
    "\x1b[2m[Zarn skipped output that this view could not take in time; the session's latest "
    "output follows.]\x1b[0m\r\n";
inline constexpr std::string_view kTextSkipMarker =
    "[Zarn skipped output that this view could not take in time]\n";

// Reads the card's kept terminal output and hands it to `use` while no new chunk of the card
// can be emitted (PtyRegistry::with_output).
using ReplaySource = std::function<void(const std::string& card_id,
                                        const std::function<void(std::string_view output)>& use)>;

struct OutboundLimits {
  size_t message_bytes = 32 * 1024 * 1024;
  size_t terminal_bytes_per_card = 512 * 1024;  // the session's own kept output
  size_t text_bytes_per_card = 64 * 1024;       // more than a tile and its log keep
  size_t text_bytes = 4 * 1024 * 1024;
};

class OutboundQueue {
 public:
  enum class Pushed { kQueued, kWakeWriter, kAnswerWaits, kOverflow };

  explicit OutboundQueue(ReplaySource replay, OutboundLimits limits = OutboundLimits());

  Pushed push(const OutboundMessage& message);

  // The cards whose terminal the page shows from now on. Terminal output of every other card is
  // dropped, what waits of it included; the page reads the buffer of a terminal it starts to show.
  void show_terminals(CardIdSet card_ids);
  // A kShowTerminalsCommand call of this queue's page: its `cardIds` (at most 64, each checked)
  // passed to show_terminals, answered with null, or refused naming the argument.
  Result<Json> answer_show_terminals(const Json& arguments);

  // The messages to send next as one JSON array, in order, about `frame_bytes` at most (a single
  // larger message goes alone); nothing when the queue is empty or closed, which makes the
  // writer idle.
  std::optional<std::string> take_frame(size_t frame_bytes);
  // The same for a door whose answers leave outside the queue (the window's replies), to send what
  // waits ahead of an answer before it; an empty queue leaves the writer as it was.
  std::optional<std::string> take_frame_ahead_of_answer(size_t frame_bytes);

  // Drops everything waiting; later pushes are ignored.
  void close();
  // Takes messages again after close() (the window, which cannot reconnect as a tab does, drops
  // what waited and goes on).
  void reopen();

  // Whether an answer waits: the writer takes frames without waiting for the display frame.
  bool answer_waiting();

  // Bytes waiting, of every kind.
  size_t waiting_bytes();

 private:
  struct Entry {
    OutboundMessage::Kind kind;
    std::string card_id;
    std::string text;
    bool replay = false;       // terminal output dropped: a replay goes out in its place
    bool skipped = false;      // agent text: older text was dropped before this
    size_t counted_bytes = 0;  // what this entry adds to its bound's count
  };
  struct CardState {
    Entry* open_output = nullptr;  // the entry the card's next chunk joins, if any
    size_t output_bytes = 0;
    bool dropping_output = false;  // a replay entry waits; chunks are dropped until it leaves
    Entry* open_text = nullptr;    // the entry the card's next line joins, if any
    size_t text_bytes = 0;
  };

  Pushed push_locked(const OutboundMessage& message);
  std::optional<std::string> take(size_t frame_bytes, bool idle_when_empty);
  void push_terminal_output(const OutboundMessage& message);
  void push_text(const OutboundMessage& message);
  void drop_waiting_output(std::string_view card_id, CardState& card);
  // Drops the card's waiting text but the newest `keep` bytes (cut at a line).
  void drop_waiting_text(std::string_view card_id, CardState& card, size_t keep);
  void uncount(const Entry& entry);
  void forget_card_if_idle(std::string_view card_id);
  void fill_replay(const std::string& card_id, std::string_view output);
  static std::string render(const Entry& entry);

  const ReplaySource replay_;
  const OutboundLimits limits_;

  std::mutex mutex_;  // guards everything below; never held while calling replay_
  std::list<Entry> entries_;
  std::map<std::string, CardState, std::less<>> cards_;
  CardIdSet shown_terminals_;
  size_t message_bytes_ = 0;
  size_t text_bytes_ = 0;
  size_t answers_waiting_ = 0;
  bool writer_busy_ = false;
  bool closed_ = false;
};

}  // namespace zarn
