// EventSink: the one channel through which the core pushes events to whoever listens (the window,
// the browser connections, `zarn call --follow`).
//
// emit() hands the event to every listener before it returns, under one lock, so events reach
// each listener in the order they were emitted, from whichever thread. Listeners must therefore
// be quick (queue the event and return) and must not subscribe, unsubscribe or emit themselves.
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

class EventSink {
 public:
  using Listener = std::function<void(std::string_view event, const Json& payload)>;
  using ListenerId = uint64_t;

  ListenerId subscribe(Listener listener);
  void unsubscribe(ListenerId id);

  void emit(std::string_view event, const Json& payload);

  template <typename Record>
  void emit_record(std::string_view event, const Record& record) {
    emit(event, Json(record));
  }

 private:
  std::mutex mutex_;  // guards listeners_ and next_id_; held while listeners run
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace zarn
