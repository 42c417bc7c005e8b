/*
 * Keeps the newest storage_.size() bytes in a ring: append writes past the newest byte in at most
 * two pieces and pushes start_ forward over overwritten bytes; contents unrolls it oldest first.
 */
#include "pty/output_buffer.h"

#include <algorithm>
#include <cstring>

namespace zarn {

void OutputBuffer::append(std::string_view bytes) {
  const size_t limit = storage_.size();
  if (limit == 0) return;
  // A chunk at least as long as the ring keeps only its last limit bytes and resets the ring.
  if (bytes.size() >= limit) {
    std::memcpy(storage_.data(), bytes.data() + bytes.size() - limit, limit);
    start_ = 0;
    size_ = limit;
    return;
  }
  size_t write = (start_ + size_) % limit;
  size_t copied = 0;
  while (copied < bytes.size()) {
    const size_t piece = std::min(bytes.size() - copied, limit - write);
    std::memcpy(storage_.data() + write, bytes.data() + copied, piece);
    copied += piece;
    write = (write + piece) % limit;
  }
  const size_t total = size_ + bytes.size();
  if (total > limit) {
    // With limit 8, start 2, size 6 and 5 new bytes, total is 11 and start becomes (2 + 3) % 8 =
    // 5.
    start_ = (start_ + total - limit) % limit;
    size_ = limit;
  } else {
    size_ = total;
  }
}

std::string OutputBuffer::contents() const {
  std::string out;
  out.reserve(size_);
  // The bytes from start_ to the end of storage, then the wrapped rest from index 0.
  const size_t first = std::min(size_, storage_.size() - start_);
  out.append(storage_.data() + start_, first);
  out.append(storage_.data(), size_ - first);
  return out;
}

}  // namespace zarn
