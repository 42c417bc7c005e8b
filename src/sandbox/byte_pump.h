// BytePump: carries bytes both ways between two connected stream sockets, unchanged, for a
// caller's poll loop, through one bounded buffer per direction (so a slow reader slows its
// writer instead of growing memory).
//
// Both sockets are made non-blocking. wanted() gives the two poll entries the pump needs now (an
// end it has no use for right now has fd -1, so poll skips it); handle() takes their results.
// An end that reaches end of file is passed on as shutdown(SHUT_WR) of the other end once what
// was read from it is written. The pump is done when both directions are, or at the first error
// of either socket; the sockets close with the pump.
#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "util/unique_fd.h"

namespace zarn {

class BytePump {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  // `first_bytes` are already read from `a` and go to `b` first.
  BytePump(UniqueFd a, UniqueFd b, std::string_view first_bytes = {});

  std::array<pollfd, 2> wanted() const;
  void handle(const std::array<pollfd, 2>& ready);
  bool done() const { return failed_ || (directions_[0].shut && directions_[1].shut); }

 private:
  struct Direction {
    int from = -1;
    int to = -1;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBufferSize);
    size_t begin = 0;
    size_t end = 0;
    bool end_of_file = false;
    bool shut = false;

    bool wants_read() const { return !end_of_file && end == 0; }
    bool wants_write() const { return begin < end; }
  };

  void read_into(Direction& direction);
  void write_from(Direction& direction);
  void pass_on_end_of_file(Direction& direction);

  UniqueFd a_;
  UniqueFd b_;
  std::array<Direction, 2> directions_;  // [0]: a to b, [1]: b to a
  bool failed_ = false;
};

}  // namespace zarn
