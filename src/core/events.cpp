#include "core/events.h"

#include <algorithm>

namespace zarn {

EventSink::ListenerId EventSink::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void EventSink::unsubscribe(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void EventSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  for (auto& [id, listener] : listeners_) listener(event, payload);
}

}  // namespace zarn
