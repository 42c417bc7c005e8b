// `zarn` without a mode: the desktop window when a display is present ($WAYLAND_DISPLAY or
// $DISPLAY), else browser mode as `zarn serve`. "--automation" lets WebKitWebDriver drive the
// window (tests).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/command.h"

namespace zarn {

int run_window_or_serve(const std::vector<std::string>& args);

struct WindowOptions {
  bool automation = false;
  // Called on the main thread each time the page finishes loading (bench/startup uses it).
  std::function<void()> on_page_loaded;
};

// The desktop window until it closes. Returns the exit status.
int run_window(const WindowOptions& options);

// The commands only the window adds (its controls and dialogs), without their handlers, for the
// description of the table.
std::vector<CommandSpec> window_command_signatures();

}  // namespace zarn
