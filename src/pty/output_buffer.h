// OutputBuffer: the newest bytes a terminal session printed, at most `limit` of them.
//
// A ring: appending costs one copy of the new bytes whatever the history, so a session that
// prints megabytes per second does not move its half-megabyte tail on every read. Not locked;
// the session guards it with its "pty buffer lock".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

class OutputBuffer {
 public:
  explicit OutputBuffer(size_t limit) : storage_(limit) {}

  void append(std::string_view bytes);

  // The kept bytes, oldest first.
  std::string contents() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<char> storage_;
  size_t start_ = 0;  // index of the oldest kept byte
  size_t size_ = 0;
};

}  // namespace zarn
