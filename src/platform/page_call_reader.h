// PageCallReader: the window's calls from the page, read off its main thread.
//
// The page's calls reach the window's main thread as text, and a board write is most of a
// megabyte of it: checking and parsing that on the main thread held up input and frames for tens
// of milliseconds per write. The reader does that on a thread of its own and hands each decoded
// call back to the main thread, in the order the calls came and at the priority of the page's
// messages, so the main thread only copies a call's text out and routes it. The thread keeps the
// desktop's priority: a call's answer is what the person waits for.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "util/result.h"

namespace zarn {

struct PageCall {
  std::string name;
  Json arguments;  // {} when the call gave none
};

// A page's message parsed as JSON; discarded when it is none. A page's JSON.stringify writes a
// string's lone surrogate (half of a character, "\ud800") as an escape the parser refuses, so each
// such escape is read as U+FFFD, the character the page's own UTF-8 encoding puts in its place.
// The nesting limit is checked first.
Result<Json> parse_page_message(std::string_view text);

// A call's text, {"cmd": NAME, "args": {...}}, decoded; else the message its refusal answers with.
Result<PageCall> decode_page_call(std::string_view text);

class PageCallReader {
 public:
  using Handler = std::function<void(Result<PageCall> call)>;

  PageCallReader();
  // Waits for a decode in progress; calls not yet handed back are dropped unanswered.
  ~PageCallReader();
  PageCallReader(const PageCallReader&) = delete;
  PageCallReader& operator=(const PageCallReader&) = delete;

  // From the thread of the default GLib main context, whose loop later runs `handle` with the
  // decoded call; the handlers run in the order of read().
  void read(std::string text, Handler handle);

 private:
  struct Decoded {
    Handler handle;
    Result<PageCall> call;
  };
  static int hand_back(void* reader);

  boost::asio::thread_pool decoder_{1};
  std::mutex mutex_;
  std::deque<Decoded> decoded_;
  unsigned hand_back_source_ = 0;
};

}  // namespace zarn
