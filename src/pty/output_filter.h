// OutputFilter: rewrites what an orchestrated session prints before anything else sees it. A
// tool that reports its progress as a stream of JSON events is turned into readable text here,
// so the terminal view, the kept output and the card's log all show the same readable text.
//
// The session's reader calls feed() with every chunk it reads, in order, and finish() once at
// the end of output, all from one thread; the filter needs no lock of its own for that. Whoever
// owns the filter may read what it gathered once run_orchestrated has returned.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

class OutputFilter {
 public:
  virtual ~OutputFilter() = default;
  // Appends to `shown` what stands for `bytes`; may hold back an unfinished part for later.
  virtual void feed(std::string_view bytes, std::string& shown) = 0;
  // Appends to `shown` whatever is still held back.
  virtual void finish(std::string& shown) = 0;
};

}  // namespace zarn
