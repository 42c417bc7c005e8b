#include "platform/window_mode.h"

#include "platform/serve_mode.h"

namespace zarn {

int run_window_or_serve(const std::vector<std::string>&) {
  return run_serve_mode({});
}

}  // namespace zarn
