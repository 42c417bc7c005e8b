// EventRecorder: subscribes to an EventSink and keeps every event, so a test can wait for one
// and read what came before it. Thread-safe: events arrive on reader and worker threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"

namespace zarn::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class EventRecorder {
 public:
  explicit EventRecorder(EventSink& events);
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // Waits until `done` holds for the events so far (checked after every event); false on timeout.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits for the first event of that name (for that card, when given); false on timeout.
  bool wait_for(const std::string& name, const std::string& card_id = "",
                std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::vector<RecordedEvent> events();
  // The payloads of the events of that name for that card ("" for any card).
  std::vector<Json> payloads(const std::string& name, const std::string& card_id = "");
  // The bytes of every "pty-output" chunk of the card, decoded and joined in order.
  std::string pty_bytes(const std::string& card_id);
  // Waits until the card's terminal has shown the text; false on timeout.
  bool wait_for_pty_text(const std::string& card_id, const std::string& text,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The "line" of every "agent-output" of the card, in order.
  std::vector<std::string> agent_lines(const std::string& card_id);

 private:
  EventSink& sink_;
  EventSink::ListenerId id_;
  std::mutex mutex_;  // guards events_
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

std::string decode_base64(const std::string& text);

}  // namespace zarn::testing
