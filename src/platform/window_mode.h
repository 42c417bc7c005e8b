// `zarn` without a mode: the desktop window when a display is present ($WAYLAND_DISPLAY or
// $DISPLAY), else browser mode as `zarn serve`. "--automation" lets WebKitWebDriver drive the
// window (tests).
#pragma once

#include <string>
#include <vector>

namespace zarn {

int run_window_or_serve(const std::vector<std::string>& args);

}  // namespace zarn
