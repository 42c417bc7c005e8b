/*
 * Implements the per-page outbound queue: producers push under a mutex, and the single writer
 * takes frames of rendered JSON. Messages and answers are appended as entries in order, while
 * terminal output and agent text join the card's open entry, tracked in cards_, until a message
 * closes every open entry. Byte counts per kind and per card follow the entries through
 * counted_bytes and uncount, and they drive the drop rules: an overflow closes the queue, an
 * overloaded terminal becomes a replay entry filled from replay_ when it reaches the front, and
 * overloaded text is trimmed behind a skip marker. take moves entries out under the lock and
 * renders them after releasing it.
 */
#include "platform/outbound_queue.h"

#include "util/base64.h"
#include "util/card_id.h"

namespace zarn {
namespace {

// The replace handler swaps invalid UTF-8 for a replacement character instead of throwing;
// ensure_ascii is off, so valid UTF-8 is kept as it is.
std::string to_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_text(std::string_view event, Json payload) {
  Json message = Json::object();
  message["event"] = event;
  message["payload"] = std::move(payload);
  return to_text(message);
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where the newest `keep` bytes of `text` begin: after a line feed when one lies among them,
// else at the start of a character.
size_t tail_start(std::string_view text, size_t keep) {
  if (text.size() <= keep) return 0;
  size_t start = text.size() - keep;
  // Example: for 10 bytes and keep 4, start is 6; a line feed at 7 gives 8, so only the bytes
  // after it are kept. With no line feed, start moves past continuation bytes so that no character
  // is split. With keep 0, the result is the full size.
  if (const size_t line_end = text.find('\n', start); line_end != std::string_view::npos) {
    return line_end + 1;
  }
  while (start < text.size() && is_continuation_byte(text[start])) ++start;
  return start;
}

// Bounds the cardIds list; it matches the 64 named in the refusal text.
constexpr size_t kMostShownTerminals = 64;

bool is_output(OutboundMessage::Kind kind) {
  return kind == OutboundMessage::Kind::kTerminalOutput ||
         kind == OutboundMessage::Kind::kAgentText;
}

// The card ids of a show-terminals call, each checked.
Result<CardIdSet> shown_terminals_argument(const Json& arguments) {
  // One message for every way the argument can be wrong: not an object, no array, more than 64
  // ids, or an id that is not a string or fails validate_card_id.
  const std::string invalid = "Invalid argument `cardIds` for command `" +
                              std::string(kShowTerminalsCommand) +
                              "`: expected a list of at most 64 card ids";
  if (!arguments.is_object() || !arguments.contains("cardIds") ||
      !arguments["cardIds"].is_array() || arguments["cardIds"].size() > kMostShownTerminals) {
    return Error{invalid};
  }
  CardIdSet card_ids;
  for (const Json& card_id : arguments["cardIds"]) {
    if (!card_id.is_string() || !validate_card_id(card_id.get_ref<const std::string&>())) {
      return Error{invalid};
    }
    // Duplicate ids collapse in the set.
    card_ids.insert(card_id.get<std::string>());
  }
  return card_ids;
}

}  // namespace

OutboundMessage event_message(const CoreEvent& event, std::string& json_storage) {
  // Output events keep viewing the event's own card id and text; other events are serialized into
  // the caller's storage, so the returned view outlives this call.
  if (event.is_output()) {
    const auto kind = event.name == kPtyOutputEvent ? OutboundMessage::Kind::kTerminalOutput
                                                    : OutboundMessage::Kind::kAgentText;
    return {kind, event.card_id, event.text};
  }
  json_storage = event_text(event.name, *event.payload);
  return plain_message(json_storage);
}

OutboundQueue::OutboundQueue(ReplaySource replay, OutboundLimits limits)
    : replay_(std::move(replay)), limits_(limits) {}

OutboundQueue::Pushed OutboundQueue::push(const OutboundMessage& message) {
  std::lock_guard lock(mutex_);
  // A closed queue ignores pushes but answers kQueued, so the caller does nothing further.
  if (closed_) return Pushed::kQueued;
  const Pushed pushed = push_locked(message);
  // An overflow empties and closes the queue as close() does; it is reported by this push alone,
  // and later pushes only see closed_.
  if (pushed == Pushed::kOverflow) {
    closed_ = true;
    entries_.clear();
    cards_.clear();
    message_bytes_ = text_bytes_ = answers_waiting_ = 0;
    return pushed;
  }
  // While the writer is busy, only an answer asks the caller to nudge it; everything else waits
  // for the next take.
  if (writer_busy_) {
    return message.kind == OutboundMessage::Kind::kAnswer ? Pushed::kAnswerWaits : Pushed::kQueued;
  }
  // Terminal output of an unshown card adds no entry, so it leaves an empty queue empty and wakes
  // nobody.
  if (entries_.empty()) return Pushed::kQueued;
  // Set under the lock, so exactly one push per idle period answers kWakeWriter.
  writer_busy_ = true;
  return Pushed::kWakeWriter;
}

OutboundQueue::Pushed OutboundQueue::push_locked(const OutboundMessage& message) {
  using Kind = OutboundMessage::Kind;
  switch (message.kind) {
    case Kind::kMessage:
    case Kind::kAnswer:
      // The message_bytes_ > 0 test admits a single message larger than the bound when nothing is
      // counted: with the 32 MiB bound, a 40 MiB answer on an empty count is queued, and the next
      // message overflows.
      if (message_bytes_ > 0 && message_bytes_ + message.text.size() > limits_.message_bytes) {
        return Pushed::kOverflow;
      }
      message_bytes_ += message.text.size();
      if (message.kind == Kind::kAnswer) ++answers_waiting_;
      entries_.push_back({message.kind, {}, std::string(message.text)});
      entries_.back().counted_bytes = message.text.size();
      // Output after this message must not join output before it.
      for (auto& [card_id, card] : cards_) card.open_output = card.open_text = nullptr;
      return Pushed::kQueued;
    case Kind::kTerminalOutput:
      push_terminal_output(message);
      return Pushed::kQueued;
    case Kind::kAgentText:
      push_text(message);
      return Pushed::kQueued;
  }
  return Pushed::kQueued;
}

void OutboundQueue::push_terminal_output(const OutboundMessage& message) {
  // Chunks of unshown cards vanish here, before any card state is created.
  if (!shown_terminals_.contains(message.card_id)) return;
  auto [found, added] = cards_.try_emplace(std::string(message.card_id));
  CardState& card = found->second;
  // While a replay entry waits, chunks are dropped, because the replay reads the session's kept
  // output when it is sent.
  if (card.dropping_output) return;
  // Example: with the 512 KiB bound, a card with 500 KiB waiting that gets a 20 KiB chunk has all
  // its waiting bytes dropped and an empty replay entry queued.
  if (card.output_bytes + message.text.size() > limits_.terminal_bytes_per_card) {
    drop_waiting_output(message.card_id, card);
    // The replay entry goes at the end, behind every message pushed before it; open_output was
    // cleared, so nothing joins it.
    entries_.push_back({OutboundMessage::Kind::kTerminalOutput, found->first, {}, true});
    card.dropping_output = true;
    return;
  }
  card.output_bytes += message.text.size();
  if (card.open_output == nullptr) {
    entries_.push_back({OutboundMessage::Kind::kTerminalOutput, found->first, {}});
    card.open_output = &entries_.back();
  }
  // Chunks join the open entry until a message or a take closes it.
  card.open_output->text += message.text;
  card.open_output->counted_bytes += message.text.size();
}

void OutboundQueue::push_text(const OutboundMessage& message) {
  auto [found, added] = cards_.try_emplace(std::string(message.card_id));
  CardState& card = found->second;
  std::string_view text = message.text;
  bool skipped = false;
  // A single push beyond the per-card bound keeps only its newest half, cut at a line: with the 64
  // KiB bound, a 100 KiB push keeps at most 32 KiB and marks the entry skipped.
  if (text.size() > limits_.text_bytes_per_card) {
    text.remove_prefix(tail_start(text, limits_.text_bytes_per_card / 2));
    skipped = true;
  }
  // Over the total bound, keep 0 drops all of this card's waiting text; over only the card's
  // bound, the open entry keeps its newest half-bound bytes.
  if (text_bytes_ + text.size() > limits_.text_bytes) {
    drop_waiting_text(message.card_id, card, 0);
  } else if (card.text_bytes + text.size() > limits_.text_bytes_per_card) {
    drop_waiting_text(message.card_id, card, limits_.text_bytes_per_card / 2);
  }
  if (card.open_text == nullptr) {
    entries_.push_back({OutboundMessage::Kind::kAgentText, found->first, {}});
    card.open_text = &entries_.back();
  }
  Entry& entry = *card.open_text;
  // A skipped push replaces whatever the open entry held, since its own kept tail already fills
  // the card's share.
  if (skipped) {
    uncount(entry);
    entry.text.clear();
    entry.counted_bytes = 0;
    entry.skipped = true;
  }
  entry.text += text;
  entry.counted_bytes += text.size();
  card.text_bytes += text.size();
  text_bytes_ += text.size();
}

// The replay that takes the place of the dropped bytes holds them all, and more.
void OutboundQueue::drop_waiting_output(std::string_view card_id, CardState& card) {
  // Entries are emptied in place rather than removed, which keeps the order and every other card's
  // entry pointers; render leaves out empty output entries.
  for (Entry& entry : entries_) {
    if (entry.kind == OutboundMessage::Kind::kTerminalOutput && entry.card_id == card_id) {
      entry.text.clear();
      entry.text.shrink_to_fit();
      entry.counted_bytes = 0;
    }
  }
  card.output_bytes = 0;
  card.open_output = nullptr;
}

void OutboundQueue::drop_waiting_text(std::string_view card_id, CardState& card, size_t keep) {
  for (Entry& entry : entries_) {
    if (entry.kind != OutboundMessage::Kind::kAgentText || entry.card_id != card_id) continue;
    // Closed entries lose all their text; only the open entry keeps its newest keep bytes.
    const size_t start =
        &entry == card.open_text ? tail_start(entry.text, keep) : entry.text.size();
    // A start of 0 means the whole entry fits within keep, so nothing is dropped and its counts
    // stay.
    if (start == 0) continue;
    // The whole entry is uncounted and then what remains is counted again, keeping the card and
    // total sums in step with the text.
    uncount(entry);
    entry.text.erase(0, start);
    if (entry.text.capacity() > 2 * entry.text.size() + 4096) entry.text.shrink_to_fit();
    entry.counted_bytes = entry.text.size();
    card.text_bytes += entry.counted_bytes;
    text_bytes_ += entry.counted_bytes;
    // Only the open entry, which kept a tail, renders the marker; emptied closed entries render
    // nothing.
    entry.skipped = &entry == card.open_text;
  }
  // With nothing open the marker leads the card's next entry.
  if (card.open_text == nullptr) {
    entries_.push_back({OutboundMessage::Kind::kAgentText, std::string(card_id), {}});
    entries_.back().skipped = true;
    card.open_text = &entries_.back();
  }
}

// Subtracts an entry's counted_bytes from the bound it was added to; the lookups allow for a card
// no longer in cards_.
void OutboundQueue::uncount(const Entry& entry) {
  switch (entry.kind) {
    case OutboundMessage::Kind::kMessage:
    case OutboundMessage::Kind::kAnswer:
      message_bytes_ -= entry.counted_bytes;
      return;
    case OutboundMessage::Kind::kTerminalOutput:
      if (auto found = cards_.find(entry.card_id); found != cards_.end()) {
        found->second.output_bytes -= entry.counted_bytes;
      }
      return;
    case OutboundMessage::Kind::kAgentText:
      if (auto found = cards_.find(entry.card_id); found != cards_.end()) {
        found->second.text_bytes -= entry.counted_bytes;
      }
      text_bytes_ -= entry.counted_bytes;
      return;
  }
}

// A card is erased only when nothing of it is open, counted or awaiting a replay, so cards_ holds
// only the cards with output in the queue.
void OutboundQueue::forget_card_if_idle(std::string_view card_id) {
  auto found = cards_.find(card_id);
  if (found == cards_.end()) return;
  const CardState& card = found->second;
  if (card.open_output == nullptr && card.output_bytes == 0 && !card.dropping_output &&
      card.open_text == nullptr && card.text_bytes == 0) {
    cards_.erase(found);
  }
}

void OutboundQueue::show_terminals(CardIdSet card_ids) {
  std::lock_guard lock(mutex_);
  // For each card no longer shown, its waiting output is emptied, a pending replay is cancelled,
  // and its state is dropped if idle; newly shown cards start with nothing waiting.
  for (const std::string& card_id : shown_terminals_) {
    if (card_ids.contains(card_id)) continue;
    auto found = cards_.find(card_id);
    if (found == cards_.end()) continue;
    drop_waiting_output(card_id, found->second);
    for (Entry& entry : entries_) {
      if (entry.kind == OutboundMessage::Kind::kTerminalOutput && entry.card_id == card_id) {
        // A cancelled replay entry stays in the list, empty, and renders nothing.
        entry.replay = false;
      }
    }
    found->second.dropping_output = false;
    forget_card_if_idle(card_id);
  }
  shown_terminals_ = std::move(card_ids);
}

Result<Json> OutboundQueue::answer_show_terminals(const Json& arguments) {
  auto card_ids = shown_terminals_argument(arguments);
  if (!card_ids) return std::move(card_ids).take_error();
  show_terminals(std::move(*card_ids));
  return Json(nullptr);
}

std::optional<std::string> OutboundQueue::take_frame(size_t frame_bytes) {
  return take(frame_bytes, true);
}

std::optional<std::string> OutboundQueue::take_frame_ahead_of_answer(size_t frame_bytes) {
  return take(frame_bytes, false);
}

// idle_when_empty decides whether finding nothing clears writer_busy_, which makes the next push
// answer kWakeWriter.
std::optional<std::string> OutboundQueue::take(size_t frame_bytes, bool idle_when_empty) {
  std::list<Entry> taken;
  size_t taken_bytes = 0;
  {
    std::unique_lock lock(mutex_);
    while (!closed_ && !entries_.empty()) {
      Entry& front = entries_.front();
      if (front.replay) {
        // Read the session's output where no chunk of the card can slip in between; the front
        // entry stays in place meanwhile, as only this writer takes entries.
        const std::string card_id = front.card_id;
        // replay_ hands its output to fill_replay, which takes mutex_ itself, so the lock must be
        // released first.
        lock.unlock();
        bool filled = false;
        replay_(card_id, [this, &card_id, &filled](std::string_view output) {
          filled = true;
          fill_replay(card_id, output);
        });
        // A card with no kept output still gets its reset and marker, and the entry stops being a
        // replay, so the loop moves on.
        if (!filled) fill_replay(card_id, {});
        lock.lock();
        continue;
      }
      // Each entry costs its text plus 64 for its JSON wrapping, and the first entry is always
      // taken: with frame_bytes 1000, entries of 600 and 300 text bytes cost 664 and then 1028 in
      // total, so the second waits.
      const size_t size = front.text.size() + 64;
      if (!taken.empty() && taken_bytes + size > frame_bytes) break;
      taken_bytes += size;
      uncount(front);
      if (front.kind == OutboundMessage::Kind::kAnswer) --answers_waiting_;
      if (is_output(front.kind)) {
        if (auto found = cards_.find(front.card_id); found != cards_.end()) {
          CardState& card = found->second;
          // A taken entry can no longer be joined, so later output starts a new entry behind
          // anything pushed meanwhile.
          if (card.open_output == &front) card.open_output = nullptr;
          if (card.open_text == &front) card.open_text = nullptr;
        }
      }
      // splice moves the list node itself, so the only pointers to it were the ones cleared above.
      taken.splice(taken.end(), entries_, entries_.begin());
      if (is_output(taken.back().kind)) {
        forget_card_if_idle(taken.back().card_id);
      }
    }
    if (taken.empty()) {
      // Only take_frame marks the writer idle; take_frame_ahead_of_answer leaves writer_busy_ as
      // it was.
      if (idle_when_empty) writer_busy_ = false;
      return std::nullopt;
    }
  }
  // Rendered outside the lock: encoding half a megabyte of output holds up no emitter.
  std::string frame = "[";
  for (const Entry& entry : taken) {
    std::string text = render(entry);
    // Emptied output entries and cancelled replays are left out of the array.
    if (text.empty()) continue;
    if (frame.size() > 1) frame += ',';
    frame += text;
  }
  frame += ']';
  return frame;
}

void OutboundQueue::fill_replay(const std::string& card_id, std::string_view output) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // The replay entry is still at the front, because only this writer removes entries; a close()
  // while the lock was released empties the list, hence the closed_ check.
  Entry& replay = entries_.front();
  replay.text =
      "\x1b"
      "c";  // a full reset: the replay draws the terminal from scratch
  replay.text += kTerminalSkipMarker;
  replay.text += output;
  replay.replay = false;
  // The card's chunks flow again into a new entry behind the replay; the replay's bytes are not
  // counted against terminal_bytes_per_card.
  cards_[card_id].dropping_output = false;
}

// Output entries become event JSON here, with terminal bytes in base64; messages and answers are
// already JSON text.
std::string OutboundQueue::render(const Entry& entry) {
  switch (entry.kind) {
    case OutboundMessage::Kind::kMessage:
    case OutboundMessage::Kind::kAnswer:
      return entry.text;
    case OutboundMessage::Kind::kTerminalOutput:
      if (entry.text.empty()) return {};
      return event_text(kPtyOutputEvent,
                        Json{{"card_id", entry.card_id}, {"data", encode_base64(entry.text)}});
    case OutboundMessage::Kind::kAgentText:
      // A skipped entry with empty text still renders, carrying only the marker.
      if (entry.text.empty() && !entry.skipped) return {};
      return event_text(
          kAgentOutputEvent,
          Json{{"card_id", entry.card_id},
               {"line", entry.skipped ? std::string(kTextSkipMarker) + entry.text : entry.text}});
  }
  return {};
}

void OutboundQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  entries_.clear();
  cards_.clear();
  message_bytes_ = text_bytes_ = answers_waiting_ = 0;
}

bool OutboundQueue::answer_waiting() {
  std::lock_guard lock(mutex_);
  return answers_waiting_ > 0;
}

void OutboundQueue::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

// Sums the text of every entry, replay entries included, rather than the counted bytes.
size_t OutboundQueue::waiting_bytes() {
  std::lock_guard lock(mutex_);
  size_t total = 0;
  for (const Entry& entry : entries_) total += entry.text.size();
  return total;
}

}  // namespace zarn
