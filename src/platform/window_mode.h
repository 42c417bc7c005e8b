// `zarn` without a mode: the desktop window when a display is present ($WAYLAND_DISPLAY or
// $DISPLAY), else browser mode as `zarn serve`. "--automation" lets WebKitWebDriver drive the
// window (tests).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zarn {

int run_window_or_serve(const std::vector<std::string>& args);

struct WindowOptions {
  bool automation = false;
  // Called on the main thread each time the page finishes loading (bench/startup uses it).
  std::function<void()> on_page_loaded;
};

// The desktop window until it closes. Returns the exit status.
int run_window(const WindowOptions& options);

}  // namespace zarn
