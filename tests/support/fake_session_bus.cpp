/*
 * Listens on a Unix socket and serves every connection from one thread that polls a stop pipe, the
 * listener and each client. In kAfterHandshake it answers the line-based authentication handshake
 * and then drops all input; in kSilent it drops everything. A client that becomes ready raises a
 * counter under mutex_ and wakes wait_for_clients(). The destructor writes to the pipe to end the
 * loop, then joins the thread.
 */
#include "support/fake_session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace zarn::testing {
namespace {

// The answer to one line of a client's handshake, or nothing (BEGIN: the handshake is over).
std::string handshake_answer(const std::string& line) {
  // Checked in order: EXTERNAL with an initial response is accepted at once, bare EXTERNAL is
  // asked for DATA, and any unknown line is rejected.
  if (line.starts_with("AUTH EXTERNAL ")) return "OK 0123456789abcdef0123456789abcdef\r\n";
  if (line == "AUTH EXTERNAL") return "DATA\r\n";
  if (line.starts_with("DATA")) return "OK 0123456789abcdef0123456789abcdef\r\n";
  if (line == "NEGOTIATE_UNIX_FD") return "AGREE_UNIX_FD\r\n";
  // The empty answer is the end-of-handshake signal, and no other line maps to it.
  if (line == "BEGIN") return "";
  return "REJECTED EXTERNAL\r\n";
}

void write_all(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    // Gives up on an error or a zero-byte write, leaving the answer unfinished.
    if (count <= 0) return;
    written += static_cast<size_t>(count);
  }
}

}  // namespace

FakeSessionBus::FakeSessionBus(const std::string& folder, Mode mode)
    : path_(folder + "/bus"), mode_(mode) {
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path exactly its size is refused.
  if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("bus path too long");
  std::strcpy(address.sun_path, path_.c_str());
  if (!listener_.valid() ||
      ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(errno));
  }
  // serve() polls with no timeout, so the destructor wakes it through this pipe.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  stop_read_.reset(fds[0]);
  stop_write_.reset(fds[1]);
  // Started last, once every descriptor it polls exists.
  thread_ = std::thread([this] { serve(); });
}

FakeSessionBus::~FakeSessionBus() {
  write_all(stop_write_.get(), "x");
  thread_.join();
}

bool FakeSessionBus::wait_for_clients(int count) {
  std::unique_lock lock(mutex_);
  // ready_clients_ only grows, so `count` is a total over the bus's life and disconnections never
  // lower it.
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return ready_clients_ >= count; });
}

void FakeSessionBus::serve() {
  struct Client {
    UniqueFd fd;
    std::string pending;  // handshake text not yet ended by a line feed
    bool handshaking = true;
  };
  std::map<int, Client> clients;
  const auto count_ready = [&] {
    {
      std::lock_guard lock(mutex_);
      ++ready_clients_;
    }
    changed_.notify_all();
  };
  for (;;) {
    // Rebuilt each round: index 0 is the stop pipe, index 1 the listener, and index 2 onward are
    // the clients in map order.
    std::vector<pollfd> watched = {{stop_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    for (const auto& [fd, client] : clients) watched.push_back({fd, POLLIN, 0});
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    // Any event on the stop pipe ends serving. Destroying the map then closes every connection.
    if (watched[0].revents != 0) return;
    if (watched[1].revents & POLLIN) {
      UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.valid()) {
        const int fd = accepted.get();
        clients[fd].fd = std::move(accepted);
        if (mode_ == Mode::kSilent) count_ready();
      }
    }
    for (size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      Client& client = clients[watched[i].fd];
      char buffer[4096];
      const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
      // A client that hung up is forgotten; the others stay connected until the bus goes.
      if (got <= 0) {
        // A read error (got < 0) keeps the client connected.
        if (got == 0) clients.erase(watched[i].fd);
        continue;
      }
      // Input is still read and dropped, so the socket keeps draining and the client's writes are
      // not held up.
      if (mode_ == Mode::kSilent || !client.handshaking) continue;
      client.pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      // Checking handshaking stops parsing at BEGIN, so bytes after it in the same read are
      // dropped.
      while (client.handshaking && (end = client.pending.find("\r\n")) != std::string::npos) {
        std::string line = client.pending.substr(0, end);
        client.pending.erase(0, end + 2);
        // Strips a leading NUL, as a D-Bus client sends one before its first AUTH line and it
        // arrives stuck to that line.
        if (!line.empty() && line.front() == '\0') line.erase(0, 1);
        const std::string answer = handshake_answer(line);
        if (answer.empty()) {
          client.handshaking = false;
          count_ready();
        } else {
          write_all(watched[i].fd, answer);
        }
      }
    }
  }
}

}  // namespace zarn::testing
