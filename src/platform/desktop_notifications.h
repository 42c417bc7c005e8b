// The page's notifications and script dialogs, shown by Zarn itself rather than by WebKit.
//
// WebKit would send a notification with no icon and a desktop id it makes up, and would title a
// confirm dialog "JavaScript - zarn://app/index.html". Here a notification goes to the desktop's
// notification service (org.freedesktop.Notifications on the session bus) with Zarn's name, its
// icon and its application id; clicking it counts as a click on the page's notification, and
// closing it on either side closes the other. alert, confirm and the leave-page question are
// modal GTK dialogs of the main window titled "Zarn"; prompt stays WebKit's own.
//
// attach_desktop_notifications connects both to a web view; call it once, on the GTK main thread,
// before the page loads. When the service cannot be reached, a notification is dropped with one
// line on standard error.
#pragma once

#include <webkit2/webkit2.h>

namespace zarn {

inline constexpr const char* kApplicationId = "dev.zarn.Zarn";
inline constexpr const char* kApplicationName = "Zarn";

void attach_desktop_notifications(WebKitWebView* view, GtkWindow* parent);

}  // namespace zarn
