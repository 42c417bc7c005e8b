// EventSink: the one channel through which the core pushes events to whoever listens (the window,
// the browser connections, `zarn call --follow`).
//
// emit() and emit_output() hand the event to every listener before they return, under one lock,
// so events reach each listener in the order they were emitted, from whichever thread. Listeners
// must therefore be quick (queue the event and return) and must not subscribe, unsubscribe or
// emit themselves.
//
// The two output events travel without JSON: a busy terminal emits thousands of chunks a second,
// and a listener that gathers them (a door's outbound queue) wants the bytes as they are.
// "pty-output" carries the terminal's raw bytes, "agent-output" one cleaned line of a headless run;
// payload_json() gives the JSON form the page knows ({card_id, data: base64} or {card_id, line}).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zarn {

inline constexpr std::string_view kAgentOutputEvent = "agent-output";
inline constexpr std::string_view kAgentCompleteEvent = "agent-complete";
inline constexpr std::string_view kPtyOutputEvent = "pty-output";
// Sent to every page after a store file changed: {name, key, writer, revision}, `writer` being the
// name the writing page gave (null when it gave none) and `revision` the store's after the change.
inline constexpr std::string_view kStoreChangedEvent = "store-changed";

// Every event the core emits on its own, for the page's copy of the table (`zarn call
// --describe`). Pages may send each other events of other names through event.emit.
inline constexpr std::string_view kCoreEvents[] = {kAgentOutputEvent, kAgentCompleteEvent,
                                                   kPtyOutputEvent, kStoreChangedEvent};

// One event as a listener sees it; valid only during the call.
struct CoreEvent {
  std::string_view name;
  const Json* payload = nullptr;  // every event but the two output events
  std::string_view card_id;       // the output events
  std::string_view text;          // the output events: raw terminal bytes, or one line

  bool is_output() const { return payload == nullptr; }
  Json payload_json() const;
};

class EventSink {
 public:
  using Listener = std::function<void(const CoreEvent& event)>;
  using ListenerId = uint64_t;

  ListenerId subscribe(Listener listener);
  void unsubscribe(ListenerId id);

  void emit(std::string_view event, const Json& payload);
  // kPtyOutputEvent with the raw bytes, or kAgentOutputEvent with one line.
  void emit_output(std::string_view event, std::string_view card_id, std::string_view text);

  template <typename Record>
  void emit_record(std::string_view event, const Record& record) {
    emit(event, Json(record));
  }

 private:
  void deliver(const CoreEvent& event);

  std::mutex mutex_;  // guards listeners_ and next_id_; held while listeners run
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace zarn
