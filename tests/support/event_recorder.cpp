/*
 * Copies every event an EventSink publishes into a vector guarded by mutex_ and wakes waiters on
 * changed_. Each wait and read helper works from that list. The pty and agent helpers filter it by
 * event name and by the payload's card_id. The subscription lasts from construction to
 * destruction.
 */
#include "support/event_recorder.h"

#include <stdexcept>
#include <thread>

namespace zarn::testing {

EventRecorder::EventRecorder(EventSink& events) : sink_(events) {
  id_ = sink_.subscribe([this](const CoreEvent& event) {
    // The payload is built before the lock is taken, so the critical section holds only the push.
    Json payload = event.payload_json();
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event.name), std::move(payload)});
    }
    changed_.notify_all();
  });
}

EventRecorder::~EventRecorder() {
  sink_.unsubscribe(id_);
}

bool EventRecorder::wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                               std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, once at the start and again after each wakeup. So `done`
  // sees a stable list, and it must not call events() or payloads(), which lock the same mutex.
  return changed_.wait_for(lock, limit, [&] { return done(events_); });
}

bool EventRecorder::wait_for(const std::string& name, const std::string& card_id,
                             std::chrono::milliseconds limit) {
  return wait_until(
      [&](const std::vector<RecordedEvent>& events) {
        for (const auto& event : events) {
          if (event.name == name &&
              (card_id.empty() || event.payload.value("card_id", "") == card_id)) {
            return true;
          }
        }
        return false;
      },
      limit);
}

std::vector<RecordedEvent> EventRecorder::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> EventRecorder::payloads(const std::string& name, const std::string& card_id) {
  std::vector<Json> found;
  // events() returns a copy, so the filtering runs without the lock while new events keep
  // arriving.
  for (const auto& event : events()) {
    if (event.name != name) continue;
    if (!card_id.empty() && event.payload.value("card_id", "") != card_id) continue;
    found.push_back(event.payload);
  }
  return found;
}

std::string EventRecorder::pty_bytes(const std::string& card_id) {
  std::string bytes;
  for (const auto& payload : payloads("pty-output", card_id)) {
    bytes += decode_base64(payload.at("data").get<std::string>());
  }
  return bytes;
}

bool EventRecorder::wait_for_pty_text(const std::string& card_id, const std::string& text,
                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 10 ms and decodes all the chunks again each round, because the text may be split
  // across several chunks.
  while (pty_bytes(card_id).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> EventRecorder::agent_lines(const std::string& card_id) {
  std::vector<std::string> lines;
  for (const auto& payload : payloads("agent-output", card_id)) {
    lines.push_back(payload.at("line").get<std::string>());
  }
  return lines;
}

std::string decode_base64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Only padded input is accepted. Decoding stops at the first '='.
  if (text.size() % 4 != 0) throw std::runtime_error("base64 length is not a multiple of 4");
  std::string bytes;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t value = alphabet.find(c);
    if (value == std::string::npos) throw std::runtime_error("not base64");
    // Example "TWE=": T(19) and W(22) give 12 bits and emit (1238>>4)&0xFF = 77 'M'. E(4) then
    // emits (79236>>2)&0xFF = 97 'a'. The '=' stops the loop, giving "Ma".
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace zarn::testing
