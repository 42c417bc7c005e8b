// A session bus that takes connections and never answers a call: what a desktop whose bus or
// Secret Service hangs looks like to a client. It listens on a Unix socket in a folder the test
// owns; set DBUS_SESSION_BUS_ADDRESS to address() for the process under test.
//
// kSilent says nothing at all, not even to the authentication handshake. kAfterHandshake
// completes the handshake (EXTERNAL, and the file descriptor passing a client may ask for) and
// then reads and drops every message, so the client's first call (Hello) waits for ever.
// Connections stay open until the bus is destroyed: a client whose bus closes may end itself.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "util/unique_fd.h"

namespace zarn::testing {

class FakeSessionBus {
 public:
  enum class Mode { kSilent, kAfterHandshake };

  FakeSessionBus(const std::string& folder, Mode mode);
  ~FakeSessionBus();
  FakeSessionBus(const FakeSessionBus&) = delete;
  FakeSessionBus& operator=(const FakeSessionBus&) = delete;

  // "unix:path=…"
  std::string address() const { return "unix:path=" + path_; }

  // Waits (up to a minute) until `count` connections in all have been taken and, in
  // kAfterHandshake, have finished the handshake; true when they have.
  bool wait_for_clients(int count);

 private:
  void serve();

  const std::string path_;
  const Mode mode_;
  UniqueFd listener_;
  UniqueFd stop_read_, stop_write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int ready_clients_ = 0;
  std::thread thread_;
};

}  // namespace zarn::testing
