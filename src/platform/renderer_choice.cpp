/*
 * Scans a folder for a render node that opens for reading and writing, and feeds that, with the
 * user's own setting of the variable, to a decision that looks at nothing else;
 * choose_window_renderer is the only step that reads this machine or changes the environment.
 */
#include "platform/renderer_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "util/environment.h"

namespace zarn {

bool has_usable_render_node(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    // The descriptor is closed at once; only whether the open succeeds matters.
    const int descriptor = open(entry->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) continue;
    close(descriptor);
    return true;
  }
  return false;
}

bool should_disable_dmabuf_renderer(const std::optional<std::string>& user_setting,
                                    bool usable_render_node) {
  return !user_setting.has_value() && !usable_render_node;
}

void choose_window_renderer() {
  if (should_disable_dmabuf_renderer(environment_text(kDisableDmabufVariable),
                                     has_usable_render_node(kRenderNodeFolder))) {
    setenv(kDisableDmabufVariable, "1", 0);
  }
}

}  // namespace zarn
