// Which WebKitGTK renderer the window uses, chosen by Zarn before GTK and WebKit start.
//
// WebKitGTK's DMA-BUF renderer shares GPU buffers with the web process through a DRM render node
// (/dev/dri/renderD*). Without one it cannot use the GPU, and its software path leaves the window a
// blank panel for seconds before the first paint, while the older renderer paints at once. So
// when no render node can be opened for reading and writing, the DMA-BUF renderer is turned off
// (WEBKIT_DISABLE_DMABUF_RENDERER=1). A value the user set for that variable, even an empty one,
// is theirs and is never changed.
//
// should_disable_dmabuf_renderer decides from the facts alone; choose_window_renderer reads them
// from this machine and sets the variable. It runs once, on the main thread, before gtk_init and
// before any other thread exists (it changes the process environment).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zarn {

inline constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kRenderNodeFolder = "/dev/dri";

// True when a file named renderD<number> in `folder` opens for reading and writing.
bool has_usable_render_node(const std::filesystem::path& folder);

bool should_disable_dmabuf_renderer(const std::optional<std::string>& user_setting,
                                    bool usable_render_node);

void choose_window_renderer();

}  // namespace zarn
