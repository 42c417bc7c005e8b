#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zarn::testing {

LoopbackListener listen_on_loopback(int backlog) {
  LoopbackListener listener;
  listener.socket_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener.socket_fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(listener.socket_fd.get(), backlog), 0);
  ::getsockname(listener.socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  // sin_port is in network byte order; ntohs gives the number a client connects to.
  listener.port = ntohs(address.sin_port);
  return listener;
}

}  // namespace zarn::testing
