/*
 * Copies bytes both ways between two sockets with one buffer per direction, driven by a poll loop
 * outside. The caller polls what wanted() asks for and passes the results to handle(), which reads
 * into a direction's buffer or sends its pending bytes. read_into replaces a buffer's contents, so
 * a direction reads only when wants_read allows. End of file from one side becomes a write
 * shutdown of the other once its buffer is sent; a hard error sets failed_ and stops all further
 * work.
 */
#include "sandbox/byte_pump.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace zarn {

namespace {

// fcntl failures are ignored here.
void make_non_blocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool would_block(int error) {
  // EINTR is treated like EAGAIN: the call is tried again on the next poll.
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

BytePump::BytePump(UniqueFd a, UniqueFd b, std::string_view first_bytes)
    : a_(std::move(a)), b_(std::move(b)) {
  make_non_blocking(a_.get());
  make_non_blocking(b_.get());
  directions_[0].from = a_.get();
  directions_[0].to = b_.get();
  directions_[1].from = b_.get();
  directions_[1].to = a_.get();
  // What a caller read ahead is at most one request head, far below the buffer's size.
  const size_t kept = std::min(first_bytes.size(), kBufferSize);
  if (kept > 0) std::memcpy(directions_[0].buffer.get(), first_bytes.data(), kept);
  // begin stays 0, so the first thing sent to b is what the caller read ahead.
  directions_[0].end = kept;
}

std::array<pollfd, 2> BytePump::wanted() const {
  // Each socket is the source of one direction and the target of the other, so its events combine
  // both.
  std::array<pollfd, 2> entries{pollfd{a_.get(), 0, 0}, pollfd{b_.get(), 0, 0}};
  for (auto& entry : entries) {
    for (const auto& direction : directions_) {
      if (direction.from == entry.fd && direction.wants_read()) entry.events |= POLLIN;
      if (direction.to == entry.fd && direction.wants_write()) entry.events |= POLLOUT;
    }
  }
  for (auto& entry : entries) {
    // poll ignores a negative fd, so a socket with nothing wanted does not wake the loop.
    if (entry.events == 0) entry.fd = -1;
  }
  return entries;
}

void BytePump::handle(const std::array<pollfd, 2>& ready) {
  for (const auto& entry : ready) {
    if (entry.fd < 0 || entry.revents == 0) continue;
    for (auto& direction : directions_) {
      // Checked before each direction, so after a failure nothing more is read or sent.
      if (failed_) return;
      // Hang-up and error are met by the read or write they make fail or end.
      const bool any = (entry.revents & (POLLHUP | POLLERR)) != 0;
      if (direction.from == entry.fd && direction.wants_read() &&
          ((entry.revents & POLLIN) || any)) {
        read_into(direction);
      }
      if (direction.to == entry.fd && direction.wants_write() &&
          ((entry.revents & POLLOUT) || any)) {
        write_from(direction);
      }
    }
  }
}

void BytePump::read_into(Direction& direction) {
  const ssize_t count = ::read(direction.from, direction.buffer.get(), kBufferSize);
  if (count > 0) {
    direction.begin = 0;
    direction.end = static_cast<size_t>(count);
  } else if (count == 0) {
    direction.end_of_file = true;
    pass_on_end_of_file(direction);
  } else if (!would_block(errno)) {
    failed_ = true;
  }
}

void BytePump::write_from(Direction& direction) {
  // MSG_NOSIGNAL turns a peer that closed into an EPIPE error rather than a SIGPIPE; send requires
  // both ends to be sockets.
  const ssize_t count = ::send(direction.to, direction.buffer.get() + direction.begin,
                               direction.end - direction.begin, MSG_NOSIGNAL);
  if (count < 0) {
    if (!would_block(errno)) failed_ = true;
    return;
  }
  direction.begin += static_cast<size_t>(count);
  // A drained buffer is reset to its start for the next read.
  if (direction.begin == direction.end) direction.begin = direction.end = 0;
  // After a drain, passes on an end of file that waited while bytes were pending.
  pass_on_end_of_file(direction);
}

void BytePump::pass_on_end_of_file(Direction& direction) {
  // shut keeps the shutdown to once per direction.
  if (!direction.end_of_file || direction.shut || direction.wants_write()) return;
  ::shutdown(direction.to, SHUT_WR);
  direction.shut = true;
}

}  // namespace zarn
