// An answer to one dispatched command that a test can wait for without hanging when it never
// comes.
#pragma once

#include <chrono>
#include <future>

#include "core/command.h"

namespace zarn::testing {

struct AwaitedAnswer {
  std::promise<Result<Json>> promise;
  std::future<Result<Json>> future = promise.get_future();
  Responder responder() {
    return [this](Result<Json> answer) { promise.set_value(std::move(answer)); };
  }
  bool arrives_within(std::chrono::milliseconds limit) {
    return future.wait_for(limit) == std::future_status::ready;
  }
};

}  // namespace zarn::testing
