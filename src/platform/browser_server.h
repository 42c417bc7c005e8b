// BrowserServer: browser mode (`zarn serve`). HTTP and one WebSocket per tab on 127.0.0.1, over
// an AppContext (dispatcher and events) built as the window's is, with the commands of
// platform/platform_commands.h as this door's own.
//
// HTTP GET serves the embedded page; static files need no token. The WebSocket at
// /bridge?token=TOKEN carries calls {id, cmd, args} answered by {id, ok} or {id, error}, and
// pushes every event as {event, payload} to every connected tab, in emission order. Every frame
// is a JSON array of the messages that were waiting. A dropped connection ends nothing in the
// core.
//
// Bounds: each tab's outbound queue is an OutboundQueue (a tab that stops taking answers is
// disconnected; terminal output it cannot take is replaced by a replay); a tab with 64 calls
// unanswered is not read from until one is answered. Connections without the token are at most
// 64 (a new one closes the oldest) and each has 5 seconds in all; when accepting fails (out of
// descriptors) the server waits, from 10 ms up to 1 s, before it tries again. Every socket is
// close-on-exec.
//
// Guards: the token is 256 random bits (hex), compared in constant time; a request whose Host is
// not this server's own loopback address and port is refused (DNS rebinding), and so is a
// WebSocket upgrade whose Origin is not this server's own origin (other web pages).
//
// Threads: run() drives all network work on the calling thread. Answers and events arriving from
// other threads are posted to the connection's executor; each connection has one write queue, so
// only one write is in flight. stop() may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/app_context.h"

namespace zarn {

class BrowserServer {
 public:
  explicit BrowserServer(AppContext& app);
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and returns the port.
  Result<uint16_t> listen(uint16_t port);
  // "http://127.0.0.1:PORT/#token=TOKEN".
  std::string address() const;
  const std::string& token() const;

  // Serves until stop(); SIGINT and SIGTERM stop it too.
  void run();
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// 256 bits from the kernel's random source, as 64 lowercase hex digits.
std::string random_token();

}  // namespace zarn
