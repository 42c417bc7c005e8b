#include "platform/browser_server.h"

#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <csignal>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "core/interrupt_watch.h"
#include "platform/outbound_queue.h"
#include "platform/page_call_reader.h"
#include "platform/page_folder.h"

namespace zarn {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

class BridgeSession;
class HttpSession;

constexpr size_t kMaxRequestBody = 64 * 1024;
constexpr size_t kMaxBridgeMessage = 64 * 1024 * 1024;
constexpr size_t kMaxBatchFrame = 1024 * 1024;
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
// A connection without the token costs a descriptor and nothing else: few of them at once, each
// with little time to finish its upgrade (or its page request).
constexpr size_t kMaxUnauthenticated = 64;
constexpr auto kUpgradeDeadline = std::chrono::seconds(5);
// A tab with this many calls unanswered is not read from until one is answered.
constexpr int kMaxCallsInFlight = 64;
constexpr auto kFirstAcceptBackoff = std::chrono::milliseconds(10);
constexpr auto kLastAcceptBackoff = std::chrono::milliseconds(1000);

bool equal_in_constant_time(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    difference |= static_cast<unsigned char>(left[i] ^ right[i]);
  }
  return difference == 0;
}

// The value of `name` in the query part of a request target, or nothing.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

// Boost 1.74's Beast has its own string_view.
std::string_view view(beast::string_view text) {
  return {text.data(), text.size()};
}

std::string to_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct BrowserServer::State {
  explicit State(AppContext& app_context) : app(app_context) {}

  bool host_allowed(std::string_view host) const {
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }
  bool origin_allowed(std::string_view origin) const {
    const std::string suffix = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
  }

  void add(const std::shared_ptr<BridgeSession>& session) {
    std::lock_guard lock(sessions_mutex);
    std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
    sessions.push_back(session);
  }
  // Calls `use` for each live tab, under the lock: it runs for every event, so it gathers no list.
  template <typename Use>
  void for_each_live_session(Use&& use) {
    std::lock_guard lock(sessions_mutex);
    for (const auto& weak : sessions) {
      if (auto session = weak.lock()) use(*session);
    }
  }

  AppContext& app;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  // Touched only by the network thread.
  std::list<std::weak_ptr<HttpSession>> unauthenticated;  // oldest first
  net::steady_timer accept_retry{io};
  std::chrono::milliseconds accept_backoff{0};
  uint16_t port = 0;
  std::string token = random_token();
  std::mutex sessions_mutex;  // guards sessions; taken inside EventSink's lock, never around it
  std::vector<std::weak_ptr<BridgeSession>> sessions;
};

namespace {

using State = BrowserServer::State;

// One browser tab's bridge: calls in; answers and events out through one bounded queue, with
// one write in flight.
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(beast::tcp_stream&& stream, State& state)
      : socket_(std::move(stream)),
        state_(state),
        queue_([&registry = state.app.registry()](
                   const std::string& card_id, const std::function<void(std::string_view)>& use) {
          registry.with_output(card_id, use);
        }) {}

  void accept(http::request<http::string_body> request) {
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.read_message_max(kMaxBridgeMessage);
    socket_.async_accept(request,
                         beast::bind_front_handler(&BridgeSession::on_accept, shared_from_this()));
  }

  // Any thread; the message's text is copied before this returns.
  void deliver(const OutboundMessage& message) {
    switch (queue_.push(message)) {
      case OutboundQueue::Pushed::kQueued:
        return;
      case OutboundQueue::Pushed::kWakeWriter:
      case OutboundQueue::Pushed::kAnswerWaits:
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->write_next(); });
        return;
      case OutboundQueue::Pushed::kOverflow:
        // The tab takes less than it asks for: let it go rather than grow; it reconnects.
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->disconnect(); });
        return;
    }
  }

 private:
  void on_accept(beast::error_code error) {
    if (error) return;
    state_.add(shared_from_this());
    read();
  }

  void read() {
    socket_.async_read(buffer_,
                       beast::bind_front_handler(&BridgeSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code error, size_t) {
    if (error) {
      queue_.close();
      return;  // closed or broken: the page reconnects; nothing in the core ends
    }
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    handle_call(text);
    if (calls_in_flight_ < kMaxCallsInFlight) {
      read();
    } else {
      reading_paused_ = true;
    }
  }

  void handle_call(const std::string& text) {
    auto parsed = parse_page_message(text);
    if (!parsed) {
      deliver(answer_message(to_text(Json{{"id", nullptr}, {"error", parsed.error()}})));
      return;
    }
    Json& message = *parsed;
    if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
        !message.contains("cmd") || !message["cmd"].is_string()) {
      Json reply = Json::object();
      reply["id"] = message.is_object() ? message.value("id", Json(nullptr)) : Json(nullptr);
      reply["error"] = "Malformed bridge message: expected {id, cmd, args}";
      deliver(answer_message(to_text(reply)));
      return;
    }
    Json id = message["id"];
    // Moved out rather than copied: a board write's arguments are most of a megabyte.
    auto given = message.find("args");
    Json arguments = given != message.end() ? std::move(*given) : Json::object();
    if (message["cmd"] == kShowTerminalsCommand) {
      // Answered here, in the order of the calls: the tab reads a terminal's buffer after this.
      deliver(answer_message(reply_text(id, queue_.answer_show_terminals(arguments))));
      return;
    }
    ++calls_in_flight_;
    state_.app.dispatcher().answer(
        message["cmd"].get<std::string>(), std::move(arguments),
        [self = shared_from_this(), id = std::move(id)](Result<Json> answer) {
          self->deliver(answer_message(reply_text(id, std::move(answer))));
          net::post(self->socket_.get_executor(), [self] { self->call_answered(); });
        });
  }

  static std::string reply_text(const Json& id, Result<Json> answer) {
    Json reply = Json::object();
    reply["id"] = id;
    if (answer) {
      reply["ok"] = std::move(*answer);
    } else {
      reply["error"] = answer.error();
    }
    return to_text(reply);
  }

  void call_answered() {
    --calls_in_flight_;
    if (reading_paused_ && calls_in_flight_ < kMaxCallsInFlight) {
      reading_paused_ = false;
      read();
    }
  }

  // Waiting messages leave together, as one frame holding a JSON array of them, at most one per
  // display frame: a frame costs the page far more than its bytes do. An answer does not wait
  // for the display frame: what waits ahead of it leaves at once, the answer with it.
  void write_next() {
    if (writing_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_frame_at_ && !queue_.answer_waiting()) {
      if (frame_timer_armed_) return;
      frame_timer_armed_ = true;
      frame_timer_.expires_at(next_frame_at_);
      frame_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
        self->frame_timer_armed_ = false;
        if (!error) self->write_next();
      });
      return;
    }
    auto frame = queue_.take_frame(kMaxBatchFrame);
    if (!frame) return;
    next_frame_at_ = now + kFrameInterval;
    frame_ = std::move(*frame);
    writing_ = true;
    socket_.text(true);
    socket_.async_write(net::buffer(frame_),
                        beast::bind_front_handler(&BridgeSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code error, size_t) {
    writing_ = false;
    if (error) {
      queue_.close();
      return;
    }
    write_next();
  }

  void disconnect() {
    queue_.close();
    frame_timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(socket_).close();
  }

  websocket::stream<beast::tcp_stream> socket_;
  State& state_;
  OutboundQueue queue_;
  beast::flat_buffer buffer_;
  net::steady_timer frame_timer_{socket_.get_executor()};
  // Touched only on the socket's executor: the frame being written, and when the next may go.
  std::string frame_;
  std::chrono::steady_clock::time_point next_frame_at_;
  bool writing_ = false;
  bool frame_timer_armed_ = false;
  int calls_in_flight_ = 0;  // touched only on the socket's executor
  bool reading_paused_ = false;
};

// One HTTP connection: static files, or the upgrade to a BridgeSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, State& state) : stream_(std::move(socket)), state_(state) {}

  // The whole life of a connection without the token, page requests included, ends by the
  // deadline: a browser simply opens another one for its next request.
  void start() {
    stream_.expires_after(kUpgradeDeadline);
    read();
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  using Response = http::response<http::string_body>;

  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code error, size_t) {
    if (error) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    auto request = parser_->release();
    if (!state_.host_allowed(view(request[http::field::host]))) {
      return send(plain(request, http::status::forbidden, "Forbidden: unknown Host\n"));
    }
    if (websocket::is_upgrade(request)) return upgrade(std::move(request));
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return send(plain(request, http::status::method_not_allowed, "Method not allowed\n"));
    }
    auto page_file = find_page_file(target_path(view(request.target())));
    if (!page_file) return send(plain(request, http::status::not_found, "Not found\n"));
    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, page_file->content_type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.keep_alive(request.keep_alive());
    const auto size = page_file->content.size();
    if (request.method() == http::verb::get) response.body() = std::move(page_file->content);
    response.content_length(size);
    send(std::move(response));
  }

  void upgrade(http::request<http::string_body> request) {
    if (target_path(view(request.target())) != "/bridge") {
      return send(plain(request, http::status::not_found, "Not found\n"));
    }
    if (!state_.origin_allowed(view(request[http::field::origin]))) {
      return send(plain(request, http::status::forbidden, "Forbidden: foreign Origin\n"));
    }
    const auto token = query_value(view(request.target()), "token");
    if (!token || !equal_in_constant_time(*token, state_.token)) {
      return send(plain(request, http::status::forbidden, "Forbidden: missing or wrong token\n"));
    }
    stream_.expires_never();
    std::make_shared<BridgeSession>(std::move(stream_), state_)->accept(std::move(request));
  }

  Response plain(const http::request<http::string_body>& request, http::status status,
                 std::string text) {
    Response response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(false);
    response.body() = std::move(text);
    response.prepare_payload();
    return response;
  }

  void send(Response response) {
    auto message = std::make_shared<Response>(std::move(response));
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code error, size_t) {
                        if (error || message->need_eof()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->read();
                      });
  }

  beast::tcp_stream stream_;
  State& state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void accept_next(State& state);

// Out of descriptors (or memory), accepting again at once would only fail again: wait a little
// longer each time, until a connection gets through.
void back_off(State& state) {
  state.accept_backoff =
      std::clamp(state.accept_backoff * 2, std::chrono::milliseconds(kFirstAcceptBackoff),
                 std::chrono::milliseconds(kLastAcceptBackoff));
  state.accept_retry.expires_after(state.accept_backoff);
  state.accept_retry.async_wait([&state](beast::error_code error) {
    if (!error) accept_next(state);
  });
}

// A new connection without the token; the oldest such one makes room when there are too many.
void admit(State& state, int fd) {
  tcp::socket socket(net::make_strand(state.io));
  beast::error_code error;
  socket.assign(tcp::v4(), fd, error);
  if (error) {
    ::close(fd);
    return;
  }
  std::erase_if(state.unauthenticated, [](const auto& weak) { return weak.expired(); });
  if (state.unauthenticated.size() >= kMaxUnauthenticated) {
    if (auto oldest = state.unauthenticated.front().lock()) oldest->close();
    state.unauthenticated.pop_front();
  }
  auto session = std::make_shared<HttpSession>(std::move(socket), state);
  state.unauthenticated.push_back(session);
  session->start();
}

// accept4 rather than Asio's accept: the descriptor is close-on-exec from its first moment, so
// no child started meanwhile on another thread inherits the connection.
void accept_next(State& state) {
  state.acceptor.async_wait(tcp::acceptor::wait_read, [&state](beast::error_code error) {
    if (error == net::error::operation_aborted) return;
    if (error) return back_off(state);
    const int fd =
        ::accept4(state.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      state.accept_backoff = std::chrono::milliseconds(0);
      admit(state, fd);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      return back_off(state);
    }
    accept_next(state);
  });
}

}  // namespace

std::string random_token() {
  unsigned char bytes[32];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

BrowserServer::BrowserServer(AppContext& app) : state_(std::make_shared<State>(app)) {}

BrowserServer::~BrowserServer() {
  stop();
}

Result<uint16_t> BrowserServer::listen(uint16_t port) {
  beast::error_code error;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error.assign(errno, boost::system::system_category());
  } else {
    state_->acceptor.assign(endpoint.protocol(), fd, error);
    if (error) ::close(fd);
  }
  if (!error) state_->acceptor.native_non_blocking(true, error);
  if (!error) state_->acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) state_->acceptor.bind(endpoint, error);
  if (!error) state_->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    return Error{"Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message()};
  }
  state_->port = state_->acceptor.local_endpoint().port();
  return state_->port;
}

std::string BrowserServer::address() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/#token=" + state_->token;
}

const std::string& BrowserServer::token() const {
  return state_->token;
}

void BrowserServer::run() {
  net::signal_set signals(state_->io, SIGINT, SIGTERM);
  // A server started under nohup keeps running when its terminal closes.
  if (!signal_ignored(SIGHUP)) signals.add(SIGHUP);
  signals.async_wait([this](beast::error_code error, int) {
    if (!error) stop();
  });
  State& state = *state_;
  // Subscribed only while serving, so the server never touches the context after run() returns.
  const auto listener = state.app.events().subscribe([&state](const CoreEvent& event) {
    std::string json_storage;
    const OutboundMessage message = event_message(event, json_storage);
    state.for_each_live_session([&message](BridgeSession& session) { session.deliver(message); });
  });
  accept_next(state);
  state.io.run();
  state.app.events().unsubscribe(listener);
}

void BrowserServer::stop() {
  state_->io.stop();
}

}  // namespace zarn
