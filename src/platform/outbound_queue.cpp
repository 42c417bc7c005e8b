#include "platform/outbound_queue.h"

#include "core/events.h"
#include "util/base64.h"

namespace zarn {
namespace {

std::string to_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json event_json(std::string_view event, Json payload) {
  Json message = Json::object();
  message["event"] = event;
  message["payload"] = std::move(payload);
  return message;
}

}  // namespace

OutboundMessage event_message(std::string_view event, const Json& payload) {
  const bool has_card =
      payload.is_object() && payload.contains("card_id") && payload["card_id"].is_string();
  if (has_card && event == kPtyOutputEvent && payload.contains("data") &&
      payload["data"].is_string()) {
    return {OutboundMessage::Kind::kTerminalOutput, payload["card_id"].get<std::string>(),
            decode_base64(payload["data"].get_ref<const std::string&>())};
  }
  std::string text = to_text(event_json(event, payload));
  if (has_card && event == kAgentOutputEvent) {
    return {OutboundMessage::Kind::kAgentLine, payload["card_id"].get<std::string>(),
            std::move(text)};
  }
  return plain_message(std::move(text));
}

OutboundMessage plain_message(std::string json_text) {
  return {OutboundMessage::Kind::kMessage, {}, std::move(json_text)};
}

OutboundQueue::OutboundQueue(ReplaySource replay, OutboundLimits limits)
    : replay_(std::move(replay)), limits_(limits) {}

OutboundQueue::Pushed OutboundQueue::push(const OutboundMessage& message) {
  std::lock_guard lock(mutex_);
  if (closed_) return Pushed::kQueued;
  const Pushed pushed = push_locked(message);
  if (pushed == Pushed::kOverflow) {
    closed_ = true;
    entries_.clear();
    cards_.clear();
    message_bytes_ = 0;
    return pushed;
  }
  if (writer_busy_) return Pushed::kQueued;
  writer_busy_ = true;
  return Pushed::kWakeWriter;
}

OutboundQueue::Pushed OutboundQueue::push_locked(const OutboundMessage& message) {
  using Kind = OutboundMessage::Kind;
  switch (message.kind) {
    case Kind::kMessage: {
      if (message_bytes_ > 0 && message_bytes_ + message.text.size() > limits_.message_bytes) {
        return Pushed::kOverflow;
      }
      message_bytes_ += message.text.size();
      entries_.push_back({Kind::kMessage, {}, message.text});
      entries_.back().counted_bytes = message.text.size();
      // Output after this message must not join output before it.
      for (auto& [card_id, card] : cards_) card.open_output = nullptr;
      return Pushed::kQueued;
    }
    case Kind::kTerminalOutput: {
      CardState& card = cards_[message.card_id];
      if (card.dropping_output) return Pushed::kQueued;
      if (card.output_bytes + message.text.size() > limits_.terminal_bytes_per_card) {
        drop_waiting_output(message.card_id, card);
        entries_.push_back({Kind::kTerminalOutput, message.card_id, {}, true});
        card.dropping_output = true;
        return Pushed::kQueued;
      }
      card.output_bytes += message.text.size();
      if (card.open_output == nullptr) {
        entries_.push_back({Kind::kTerminalOutput, message.card_id, {}});
        card.open_output = &entries_.back();
      }
      card.open_output->text += message.text;
      card.open_output->counted_bytes += message.text.size();
      return Pushed::kQueued;
    }
    case Kind::kAgentLine: {
      CardState& card = cards_[message.card_id];
      if (card.line_bytes + message.text.size() > limits_.agent_bytes_per_card) {
        if (card.open_skip == nullptr) {
          entries_.push_back({Kind::kAgentLine, message.card_id, {}, false, 0});
          card.open_skip = &entries_.back();
        }
        ++card.open_skip->skipped_lines;
        return Pushed::kQueued;
      }
      card.line_bytes += message.text.size();
      card.open_skip = nullptr;
      entries_.push_back({Kind::kAgentLine, message.card_id, message.text});
      entries_.back().counted_bytes = message.text.size();
      return Pushed::kQueued;
    }
  }
  return Pushed::kQueued;
}

// The replay that takes the place of the dropped bytes holds them all, and more.
void OutboundQueue::drop_waiting_output(const std::string& card_id, CardState& card) {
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

void OutboundQueue::forget_front() {
  Entry& front = entries_.front();
  if (front.kind == OutboundMessage::Kind::kMessage) {
    message_bytes_ -= front.counted_bytes;
    return;
  }
  auto found = cards_.find(front.card_id);
  if (found == cards_.end()) return;
  CardState& card = found->second;
  if (front.kind == OutboundMessage::Kind::kTerminalOutput) {
    card.output_bytes -= front.counted_bytes;
    if (card.open_output == &front) card.open_output = nullptr;
  } else {
    card.line_bytes -= front.counted_bytes;
    if (card.open_skip == &front) card.open_skip = nullptr;
  }
  if (card.open_output == nullptr && card.output_bytes == 0 && !card.dropping_output &&
      card.open_skip == nullptr && card.line_bytes == 0) {
    cards_.erase(found);
  }
}

std::optional<std::string> OutboundQueue::take_frame(size_t frame_bytes) {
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
        lock.unlock();
        bool filled = false;
        replay_(card_id, [this, &card_id, &filled](std::string_view output) {
          filled = true;
          fill_replay(card_id, output);
        });
        if (!filled) fill_replay(card_id, {});
        lock.lock();
        continue;
      }
      const size_t size = front.text.size() + 64;
      if (!taken.empty() && taken_bytes + size > frame_bytes) break;
      taken_bytes += size;
      forget_front();
      taken.splice(taken.end(), entries_, entries_.begin());
    }
    if (taken.empty()) {
      writer_busy_ = false;
      return std::nullopt;
    }
  }
  // Rendered outside the lock: encoding half a megabyte of output holds up no emitter.
  std::string frame = "[";
  for (const Entry& entry : taken) {
    std::string text = render(entry);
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
  Entry& replay = entries_.front();
  replay.text =
      "\x1b"
      "c";  // a full reset: the replay draws the terminal from scratch
  replay.text += kTerminalSkipMarker;
  replay.text += output;
  replay.replay = false;
  cards_[card_id].dropping_output = false;
}

std::string OutboundQueue::render(const Entry& entry) {
  switch (entry.kind) {
    case OutboundMessage::Kind::kMessage:
      return entry.text;
    case OutboundMessage::Kind::kTerminalOutput:
      if (entry.text.empty()) return {};
      return to_text(event_json(
          kPtyOutputEvent, Json{{"card_id", entry.card_id}, {"data", encode_base64(entry.text)}}));
    case OutboundMessage::Kind::kAgentLine:
      if (entry.skipped_lines == 0) return entry.text;
      return to_text(event_json(
          kAgentOutputEvent,
          Json{{"card_id", entry.card_id},
               {"line", "[Zarn skipped " + std::to_string(entry.skipped_lines) +
                            " lines of output that this view could not take in time]\n"}}));
  }
  return {};
}

void OutboundQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  entries_.clear();
  cards_.clear();
  message_bytes_ = 0;
}

void OutboundQueue::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

size_t OutboundQueue::waiting_bytes() {
  std::lock_guard lock(mutex_);
  size_t total = 0;
  for (const Entry& entry : entries_) total += entry.text.size();
  return total;
}

}  // namespace zarn
