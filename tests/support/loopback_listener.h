// A listening TCP socket on 127.0.0.1 at a port the system picks, for tests that need a server of
// their own on loopback. Fails the test (gtest EXPECT) when the socket cannot be made.
#pragma once

#include <cstdint>

#include "util/unique_fd.h"

namespace zarn::testing {

struct LoopbackListener {
  UniqueFd socket_fd;
  uint16_t port = 0;
};

LoopbackListener listen_on_loopback(int backlog = 16);

}  // namespace zarn::testing
