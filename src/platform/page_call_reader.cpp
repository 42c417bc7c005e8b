#include "platform/page_call_reader.h"

#include <glib.h>

#include <boost/asio/post.hpp>

#include "core/json_nesting.h"

namespace zarn {

Result<PageCall> decode_page_call(std::string_view text) {
  if (auto nesting = check_json_nesting(text); !nesting) return Error{nesting.error()};
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    return Error{"Malformed bridge message: expected {cmd, args}"};
  }
  PageCall call{message["cmd"].get<std::string>(), Json::object()};
  if (auto arguments = message.find("args"); arguments != message.end()) {
    call.arguments = std::move(*arguments);
  }
  return call;
}

PageCallReader::PageCallReader() = default;

PageCallReader::~PageCallReader() {
  decoder_.stop();
  decoder_.join();
  if (hand_back_source_ != 0) g_source_remove(hand_back_source_);
}

void PageCallReader::read(std::string text, Handler handle) {
  boost::asio::post(decoder_, [this, text = std::move(text), handle = std::move(handle)]() mutable {
    Decoded decoded{std::move(handle), decode_page_call(text)};
    std::lock_guard lock(mutex_);
    decoded_.push_back(std::move(decoded));
    // At the priority of the page's messages themselves: an idle source would wait behind every
    // frame while a terminal floods the window.
    if (hand_back_source_ == 0) {
      hand_back_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, hand_back, this, nullptr);
    }
  });
}

int PageCallReader::hand_back(void* data) {
  auto* reader = static_cast<PageCallReader*>(data);
  std::deque<Decoded> ready;
  {
    std::lock_guard lock(reader->mutex_);
    ready.swap(reader->decoded_);
    reader->hand_back_source_ = 0;
  }
  for (auto& decoded : ready) decoded.handle(std::move(decoded.call));
  return G_SOURCE_REMOVE;
}

}  // namespace zarn
