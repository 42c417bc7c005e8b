// OutboundQueue: what waits to go out to one receiver of the core's messages (a browser tab or
// the window), bounded whatever the receiver's pace.
//
// Three kinds of message, each with its own bound:
//  - answers and the events that must arrive ("agent-complete", the page's own events): kept in
//    order up to `message_bytes` waiting; the push that would go beyond answers kOverflow, the
//    queue closes (drops everything, takes nothing more) and the receiver must be let go. A tab is
//    disconnected and reconnects; it never misses an answer without knowing.
//  - terminal output ("pty-output"): a card's chunks that wait together leave as one message.
//    Past `terminal_bytes_per_card` waiting for a card, its waiting bytes and every further chunk
//    are dropped, and when the receiver reaches that point it gets in their place one message
//    holding a terminal reset, a marker line and the session's kept output (the ReplaySource,
//    read at that moment); the card's chunks then flow again, with no gap and no repeat.
//  - agent output lines ("agent-output"): kept in order up to `agent_bytes_per_card` waiting per
//    card; past that lines are dropped and one line saying how many takes their place.
// Chunks of a card are never merged across a message of the first kind: the page reads a
// terminal's buffer by a call and writes the output that follows its answer, so no output may
// move ahead of an answer.
//
// Threads: push() from any thread (event listeners, responders), take_frame() from the receiver's
// one writer. The writer is idle once take_frame() found nothing; the push after that answers
// kWakeWriter, and its caller must get the writer going again.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zarn {

struct OutboundMessage {
  enum class Kind {
    kMessage,         // text: the JSON of an answer or of an event that must arrive
    kTerminalOutput,  // text: the raw bytes of one "pty-output" chunk of card_id
    kAgentLine,       // text: the JSON of one "agent-output" event of card_id
  };
  Kind kind = Kind::kMessage;
  std::string card_id;
  std::string text;
};

// The message for an event, as {"event": NAME, "payload": PAYLOAD}, sorted into its kind.
OutboundMessage event_message(std::string_view event, const Json& payload);
OutboundMessage plain_message(std::string json_text);

inline constexpr std::string_view kTerminalSkipMarker =
    "\x1b[2m[Zarn skipped output that this view could not take in time; the session's latest "
    "output follows.]\x1b[0m\r\n";

// Reads the card's kept terminal output and hands it to `use` while no new chunk of the card
// can be emitted (PtyRegistry::with_output).
using ReplaySource = std::function<void(const std::string& card_id,
                                        const std::function<void(std::string_view output)>& use)>;

struct OutboundLimits {
  size_t message_bytes = 32 * 1024 * 1024;
  size_t terminal_bytes_per_card = 512 * 1024;  // the session's own kept output
  size_t agent_bytes_per_card = 1024 * 1024;
};

class OutboundQueue {
 public:
  enum class Pushed { kQueued, kWakeWriter, kOverflow };

  explicit OutboundQueue(ReplaySource replay, OutboundLimits limits = OutboundLimits());

  Pushed push(const OutboundMessage& message);

  // The messages to send next as one JSON array, in order, about `frame_bytes` at most (a single
  // larger message goes alone); nothing when the queue is empty or closed, which makes the
  // writer idle.
  std::optional<std::string> take_frame(size_t frame_bytes);

  // Drops everything waiting; later pushes are ignored.
  void close();
  // Takes messages again after close() (the window, which cannot reconnect as a tab does, drops
  // what waited and goes on).
  void reopen();

  // Bytes waiting, of every kind.
  size_t waiting_bytes();

 private:
  struct Entry {
    OutboundMessage::Kind kind;
    std::string card_id;
    std::string text;
    bool replay = false;       // terminal output dropped: a replay goes out in its place
    size_t skipped_lines = 0;  // an agent-line entry standing for lines dropped
    size_t counted_bytes = 0;  // what this entry adds to its bound's count
  };
  struct CardState {
    Entry* open_output = nullptr;  // the entry the card's next chunk joins, if any
    size_t output_bytes = 0;
    bool dropping_output = false;  // a replay entry waits; chunks are dropped until it leaves
    Entry* open_skip = nullptr;    // the entry counting dropped agent lines, if any
    size_t line_bytes = 0;
  };

  Pushed push_locked(const OutboundMessage& message);
  void drop_waiting_output(const std::string& card_id, CardState& card);
  // Removes the front entry from the counts; the caller pops it.
  void forget_front();
  void fill_replay(const std::string& card_id, std::string_view output);
  static std::string render(const Entry& entry);

  const ReplaySource replay_;
  const OutboundLimits limits_;

  std::mutex mutex_;  // guards everything below; never held while calling replay_
  std::list<Entry> entries_;
  std::map<std::string, CardState, std::less<>> cards_;
  size_t message_bytes_ = 0;
  bool writer_busy_ = false;
  bool closed_ = false;
};

}  // namespace zarn
