/*
 * Gives the Linux window its chrome: it records which thread is the GTK main thread, shapes the
 * window when no compositor blends transparent corners, and sets the window icon.
 * configure_rounded_window and apply_window_icon both refuse to work off the marked thread.
 * configure_rounded_window stops the window and web view from painting a background, then either
 * clears any shape (with a compositor) or builds a rounded region row by row and applies it. The
 * icon is looked for first in the install layout beside the running binary, then in the source
 * tree.
 */
#include "platform/window_chrome.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <iostream>
#include <thread>

namespace zarn {
namespace {

// Empty until mark_gtk_main_thread runs, so on_gtk_main_thread is false on every thread before
// that.
std::optional<std::thread::id> main_thread;

// The pixel rows of a rounded rectangle as an X shape: full rows in the middle, rows shortened by
// the circle's inset in the top and bottom `radius` rows.
cairo_region_t* rounded_region(int width, int height, int radius) {
  cairo_region_t* region = cairo_region_create();
  for (int row = 0; row < height; ++row) {
    // distance counts rows in from the nearest edge inside a corner band. With radius 12 and
    // height 100, row 0 gives 12, row 11 gives 1, rows 12 to 87 give 0, and row 99 gives 12.
    const int distance =
        row < radius ? radius - row : (row >= height - radius ? row - (height - radius - 1) : 0);
    int inset = 0;
    if (distance > 0) {
      // The circle is sampled at the row's centre, and max keeps sqrt's argument from going
      // negative. For radius 12 and distance 12: y = 11.5, sqrt(144 - 132.25) ≈ 3.43, and the
      // inset is lround(8.57) = 9.
      const double y = distance - 0.5;
      inset =
          static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, radius * radius - y * y))));
    }
    // The width is clamped at 0, so insets wider than the window cannot give a negative rectangle.
    const cairo_rectangle_int_t line{inset, row, std::max(0, width - 2 * inset), 1};
    cairo_region_union_rectangle(region, &line);
  }
  return region;
}

std::optional<std::filesystem::path> installed_icon() {
  std::error_code error;
  // /proc/self/exe names the running binary; if it cannot be read, there is no install to look in.
  const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // From <prefix>/bin/<binary>, this gives <prefix>/share/zarn/icon.png.
  const auto candidate = binary.parent_path().parent_path() / "share" / "zarn" / "icon.png";
  if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  return std::nullopt;
}

}  // namespace

void mark_gtk_main_thread() {
  main_thread = std::this_thread::get_id();
}

bool on_gtk_main_thread() {
  return main_thread == std::this_thread::get_id();
}

Status configure_rounded_window(GtkWindow* window, GtkWidget* web_view, double radius) {
  if (!on_gtk_main_thread()) return Error{"Window setup must run on the main thread"};
  if (window == nullptr) return Error{"There is no main window"};
  GtkWidget* widget = GTK_WIDGET(window);
  // A shape needs the realized GdkWindow, so the window cannot be shaped before realization.
  if (gtk_widget_get_window(widget) == nullptr) {
    return Error{"The main window has no native window yet"};
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  if (web_view != nullptr) {
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(web_view), &transparent);
  }
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen) != nullptr) {
    // The compositor blends the page's transparent corners; a hard shape would only jag them.
    gtk_widget_shape_combine_region(widget, nullptr);
    return {};
  }
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  if (width <= 1 || height <= 1) return Error{"The main window has no size yet"};
  // The radius is rounded and capped at half the shorter side: radius 12 on a 20x30 window gives
  // 10.
  const int corner = std::min(static_cast<int>(std::lround(radius)), std::min(width, height) / 2);
  cairo_region_t* region = rounded_region(width, height, corner);
  gtk_widget_shape_combine_region(widget, region);
  cairo_region_destroy(region);
  return {};
}

void round_window_or_report(GtkWindow* window, GtkWidget* web_view) {
  if (auto rounded = configure_rounded_window(window, web_view, kWindowCornerRadius); !rounded) {
    std::cerr << kRoundedWindowFailure << rounded.error() << '\n';
  }
}

std::optional<std::filesystem::path> find_window_icon() {
  if (auto installed = installed_icon()) return installed;
  std::error_code error;
  const std::filesystem::path source_icon =
      std::filesystem::path(ZARN_REPOSITORY_DIR) / "icons" / "icon.png";
  if (std::filesystem::is_regular_file(source_icon, error)) return source_icon;
  return std::nullopt;
}

void apply_window_icon() {
  const auto icon = find_window_icon();
  if (!icon) {
    std::cerr << "Zarn dock icon not found\n";
    return;
  }
  // The icon is looked up before the thread check, so a missing icon is reported even off the main
  // thread.
  if (!on_gtk_main_thread()) {
    std::cerr << "Zarn dock icon setup must run on the main thread\n";
    return;
  }
  GError* error = nullptr;
  if (!gtk_window_set_default_icon_from_file(icon->c_str(), &error)) {
    std::cerr << "Failed to load Zarn dock icon from " << icon->string() << '\n';
    // error is set when the call fails, and it is freed here.
    g_error_free(error);
  }
}

}  // namespace zarn
