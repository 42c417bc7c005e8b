#include "platform/page_call_reader.h"

#include <glib.h>

#include <boost/asio/post.hpp>
#include <optional>

#include "core/json_nesting.h"

namespace zarn {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The value of the four hex digits at `at`, or -1.
int hex_quad(std::string_view text, size_t at) {
  // All four digits must be present. -1 is in neither surrogate range, so a short or bad escape is
  // stepped over as an ordinary one.
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char digit = text[i];
    value *= 16;
    if (digit >= '0' && digit <= '9') {
      value += digit - '0';
    } else if (digit >= 'a' && digit <= 'f') {
      value += digit - 'a' + 10;
    } else if (digit >= 'A' && digit <= 'F') {
      value += digit - 'A' + 10;
    } else {
      return -1;
    }
  }
  return value;
}

bool is_high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The text with every \u escape of a lone surrogate written as \ufffd; nothing when it has none.
// Escapes are found only inside strings, where a backslash always starts one.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
  std::string mended;
  size_t copied = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A quote after a backslash never reaches here, because the branch below skips the character
    // after any backslash that is not followed by u.
    if (text[i] == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || text[i] != '\\') continue;
    if (i + 1 < text.size() && text[i + 1] != 'u') {
      ++i;
      continue;
    }
    const int unit = hex_quad(text, i + 2);
    const bool paired = is_high_surrogate(unit) && i + 7 < text.size() && text[i + 6] == '\\' &&
                        text[i + 7] == 'u' && is_low_surrogate(hex_quad(text, i + 8));
    if (paired) {
      i += 11;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      mended.append(text.substr(copied, i - copied));
      mended += kReplacementEscape;
      copied = i + 6;
      i += 5;
    } else {
      i += 5;
    }
  }
  // Index 0 always comes before any opening quote, so no replacement can start there, and copied
  // stays 0 exactly when nothing was mended.
  if (copied == 0) return std::nullopt;
  mended.append(text.substr(copied));
  return mended;
}

}  // namespace

Result<Json> parse_page_message(std::string_view text) {
  if (auto nesting = check_json_nesting(text); !nesting) return Error{nesting.error()};
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_discarded()) return message;
  // The mended text can still fail to parse. That discarded value reaches decode_page_call, which
  // reports it as malformed.
  if (auto mended = without_lone_surrogates(text)) return Json::parse(*mended, nullptr, false);
  return message;
}

Result<PageCall> decode_page_call(std::string_view text) {
  auto parsed = parse_page_message(text);
  if (!parsed) return std::move(parsed).take_error();
  Json& message = *parsed;
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    return Error{"Malformed bridge message: expected {cmd, args}"};
  }
  PageCall call{message["cmd"].get<std::string>(), Json::object()};
  // args is kept as it stands, whatever its JSON type, as the array case in the tests shows.
  if (auto arguments = message.find("args"); arguments != message.end()) {
    call.arguments = std::move(*arguments);
  }
  return call;
}

PageCallReader::PageCallReader() = default;

PageCallReader::~PageCallReader() {
  // stop abandons texts not yet decoded and join waits out the one in progress, so no decode
  // touches the members after this point.
  decoder_.stop();
  decoder_.join();
  // Removing the pending source keeps hand_back from running with a destroyed reader; the results
  // it would have delivered are dropped.
  if (hand_back_source_ != 0) g_source_remove(hand_back_source_);
}

void PageCallReader::read(std::string text, Handler handle) {
  boost::asio::post(decoder_, [this, text = std::move(text), handle = std::move(handle)]() mutable {
    // Decoding runs before the lock is taken, so only the push contends with hand_back.
    Decoded decoded{std::move(handle), decode_page_call(text)};
    std::lock_guard lock(mutex_);
    decoded_.push_back(std::move(decoded));
    // At the priority of the page's messages themselves: an idle source would wait behind every
    // frame while a terminal floods the window.
    if (hand_back_source_ == 0) {
      // Only one source is kept pending, so results decoded before it runs join the same batch.
      hand_back_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, hand_back, this, nullptr);
    }
  });
}

int PageCallReader::hand_back(void* data) {
  auto* reader = static_cast<PageCallReader*>(data);
  std::deque<Decoded> ready;
  {
    std::lock_guard lock(reader->mutex_);
    // The id is cleared under the same lock as the swap, so a decode that finishes afterwards
    // schedules a new source instead of being stranded.
    ready.swap(reader->decoded_);
    reader->hand_back_source_ = 0;
  }
  // Handlers run after the lock is released, so a slow handler never holds up the decoder thread's
  // push.
  for (auto& decoded : ready) decoded.handle(std::move(decoded.call));
  return G_SOURCE_REMOVE;
}

}  // namespace zarn
