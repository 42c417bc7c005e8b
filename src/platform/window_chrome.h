// The window's chrome on Linux: a transparent, title-less GTK window whose page is drawn with
// rounded corners, and the window icon.
//
// configure_rounded_window makes the window and its web view paint nothing behind the page, and
// cuts the window's shape to a rounded rectangle of the given radius when no compositor blends the
// transparent corners (a plain X server); with a compositor the page's own rounded, transparent
// corners show through. It is idempotent and cheap, so the window calls it again after every
// resize, scale change and page load. Failures are messages; callers write them to standard error
// after "Failed to configure macOS rounded window: " and carry on with the window as it is.
//
// apply_window_icon sets the icon of every window from icon.png in the install's resources
// (<prefix>/share/zarn, beside the binary's bin/), else icons/icon.png in the source tree. Every
// problem is one line on standard error; the window then keeps the desktop's default icon.
//
// All of these run on the GTK main thread only, and say so when called elsewhere.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace zarn {

inline constexpr double kWindowCornerRadius = 12.0;
inline constexpr std::string_view kRoundedWindowFailure =
    "Failed to configure macOS rounded window: ";

// Records the calling thread as the GTK main thread. Called once, before the window exists.
void mark_gtk_main_thread();
bool on_gtk_main_thread();

Status configure_rounded_window(GtkWindow* window, GtkWidget* web_view, double radius);

// Calls configure_rounded_window and writes a failure to standard error.
void round_window_or_report(GtkWindow* window, GtkWidget* web_view);

// The icon file to use, or nothing when there is none.
std::optional<std::filesystem::path> find_window_icon();

void apply_window_icon();

}  // namespace zarn
