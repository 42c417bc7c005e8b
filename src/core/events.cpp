/*
 * Hands events to every subscriber synchronously under one mutex, and renders the two output
 * events' JSON form on demand. subscribe() assigns rising ids from 1; unsubscribe() removes by id.
 */
#include "core/events.h"

#include <algorithm>

#include "util/base64.h"

namespace zarn {

Json CoreEvent::payload_json() const {
  if (payload != nullptr) return *payload;
  // Terminal output goes as base64 in "data"; any other output event is sent as a text "line".
  if (name == kPtyOutputEvent) return Json{{"card_id", card_id}, {"data", encode_base64(text)}};
  return Json{{"card_id", card_id}, {"line", text}};
}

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
  // `payload` points at the caller's Json, which lives only until deliver returns.
  deliver({.name = event, .payload = &payload, .card_id = {}, .text = {}});
}

void EventSink::emit_output(std::string_view event, std::string_view card_id,
                            std::string_view text) {
  deliver({.name = event, .card_id = card_id, .text = text});
}

void EventSink::deliver(const CoreEvent& event) {
  std::lock_guard lock(mutex_);
  // Listeners run with the mutex held, which orders delivery across threads.
  for (auto& [id, listener] : listeners_) listener(event);
}

}  // namespace zarn
