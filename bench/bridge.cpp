// A call's round trip through the browser door: a cheap command asked over the bridge's
// WebSocket, one call at a time, against the floor of an HTTP request for a small page file to the
// same server on the same loopback, measured in the same run with no output flowing. Prints both
// medians and their difference; target: the call's median under 2 ms (an answer leaves at once,
// not with the next display frame).
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser_server.h"
#include "platform/platform_commands.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Each timed run makes 200 calls, and main runs three rounds of each kind, so each printed median
// is taken over 600 samples.
constexpr int kCalls = 200;
constexpr double kTargetMilliseconds = 2.0;

// The vector is taken by value, so sorting leaves the caller's samples alone. For an even count
// this picks the upper middle: 600 samples give index 300, the 301st smallest. An empty vector
// cannot be passed safely; main always passes 600.
double median_milliseconds(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Calls `ask` with the indices 0 to kCalls - 1 and records each call's wall time in milliseconds.
// Connecting and handshaking happen before this, so they are outside every sample.
template <typename Ask>
std::vector<double> timed(Ask&& ask) {
  std::vector<double> samples;
  for (int call = 0; call < kCalls; ++call) {
    const auto started = Clock::now();
    ask(call);
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  return samples;
}

// One keep-alive connection is opened before timing, so each sample is one request and response on
// an open socket, with no TCP connect in it.
std::vector<double> http_requests(uint16_t port) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  beast::flat_buffer buffer;
  // A status other than 200 ends the process, so an error page is never timed as the floor.
  return timed([&](int) {
    http::request<http::empty_body> request{http::verb::get, "/index.html", 11};
    request.set(http::field::host, host);
    request.keep_alive(true);
    http::write(stream, request);
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    if (response.result() != http::status::ok) {
      std::fprintf(stderr, "the page file was not served: %u\n", response.result_int());
      std::exit(1);
    }
  });
}

// The handshake carries an Origin equal to the host it connects to and the server's token in the
// query; all of this happens before timing starts.
std::vector<double> bridge_calls(uint16_t port, const std::string& token) {
  net::io_context io;
  websocket::stream<beast::tcp_stream> socket(io);
  beast::get_lowest_layer(socket).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  socket.set_option(websocket::stream_base::decorator([host](websocket::request_type& request) {
    request.set(http::field::origin, "http://" + host);
  }));
  socket.handshake(host, "/bridge?token=" + token);
  socket.text(true);
  beast::flat_buffer buffer;
  return timed([&](int call) {
    // Ids start at 1, so call 0 sends id 1. A message without an id reads as 0 and can never
    // match.
    const int id = call + 1;
    socket.write(net::buffer(
        zarn::Json{{"id", id}, {"cmd", "is_card_pty_alive"}, {"args", {{"cardId", "bench-none"}}}}
            .dump()));
    // Reads frames until one carries this call's id. A frame is either one object or an array of
    // them, and any other message that arrives first is read and dropped.
    for (bool answered = false; !answered;) {
      socket.read(buffer);
      const auto frame = zarn::Json::parse(beast::buffers_to_string(buffer.data()));
      // The whole buffer is emptied after each frame, so the next parse sees only the next frame.
      buffer.consume(buffer.size());
      for (const auto& message : frame.is_array() ? frame : zarn::Json::array({frame})) {
        answered = answered || message.value("id", 0) == id;
      }
    }
  });
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // mkdtemp rewrites the trailing XXXXXX in place, inside the string's own storage.
  std::string folder_pattern = (fs::temp_directory_path() / "zarn-bench-bridge-XXXXXX").string();
  if (::mkdtemp(folder_pattern.data()) == nullptr) return 1;
  const std::string folder = folder_pattern;
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("ZARN_DATA_DIR", (folder + "/data").c_str(), 1);
  fs::create_directories(folder + "/data");

  double http_median = 0;
  double call_median = 0;
  {
    zarn::StoreFiles stores(folder + "/data");
    auto app = std::make_unique<zarn::AppContext>(zarn::platform_commands(stores));
    zarn::BrowserServer server(*app);
    // Port 0 lets the system choose a free port. A failed listen yields an error text instead.
    auto port = server.listen(0);
    if (!port) {
      std::fprintf(stderr, "%s\n", port.error().c_str());
      return 1;
    }
    // The server runs on its own thread while this thread acts as the client of both paths.
    std::thread serving([&server] { server.run(); });
    // Warm both paths once, then alternate so that the machine's load falls on both alike.
    http_requests(*port);
    bridge_calls(*port, server.token());
    std::vector<double> http_samples, call_samples;
    // Each round opens fresh connections for both paths, one after the other.
    for (int round = 0; round < 3; ++round) {
      auto http_round = http_requests(*port);
      auto call_round = bridge_calls(*port, server.token());
      http_samples.insert(http_samples.end(), http_round.begin(), http_round.end());
      call_samples.insert(call_samples.end(), call_round.begin(), call_round.end());
    }
    http_median = median_milliseconds(http_samples);
    call_median = median_milliseconds(call_samples);
    // stop is called first so that run returns and the join can finish.
    server.stop();
    serving.join();
    app->dispatcher().finish();
    app->shutdown();
  }
  fs::remove_all(folder);

  std::printf("http request   median %6.3f ms (floor, %d × 3)\n", http_median, kCalls);
  std::printf("bridge call    median %6.3f ms (%d × 3)\n", call_median, kCalls);
  std::printf("difference %.3f ms, ratio %.1f (call / http; target: call median < %.0f ms)\n",
              call_median - http_median, call_median / http_median, kTargetMilliseconds);
  // The exit status reports the target: a median of 1.4 ms gives 0, and one of 2.0 ms gives 1.
  return call_median < kTargetMilliseconds ? 0 : 1;
}
