/*
 * Shows the page's notifications through the desktop notification service on the session D-Bus,
 * and its alert, confirm and leave-page dialogs as modal GTK message dialogs. A page notification
 * opens the bus on first use and subscribes once to the service's signals, then sends Notify while
 * holding a reference that on_notified stores under the returned id. Signals route back through
 * that map: the default action clicks the page's notification, and a closing on either side ends
 * in forget, the one place that removes an entry, disconnects its handler and drops its reference.
 */
#include "platform/desktop_notifications.h"

#include <iostream>
#include <map>
#include <string>

#include "platform/window_chrome.h"

namespace zarn {
namespace {

// Used as both the bus name and the interface name in every call and in the signal subscription.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Sent as the action key with the label "Open"; only this key counts as a click on the page's
// notification.
constexpr const char* kDefaultAction = "default";

// Shown notifications by the service's id; each holds a reference to WebKit's notification.
struct Notifications {
  // Null until the first notification; a failed attempt leaves it null, so the next notification
  // tries again.
  GDBusConnection* bus = nullptr;
  // An entry is added only after Notify succeeds and leaves only through forget.
  std::map<guint32, WebKitNotification*> shown;
};

Notifications& notifications() {
  static Notifications instance;
  return instance;
}

// Returns at once for an unknown or already forgotten id, so the service's NotificationClosed and
// the page's closed can both arrive for one notification.
void forget(guint32 id) {
  auto& state = notifications();
  const auto found = state.shown.find(id);
  if (found == state.shown.end()) return;
  WebKitNotification* notification = found->second;
  state.shown.erase(found);
  // The handler was connected with the id as its data, so only this entry's on_page_closed is
  // removed before the stored reference is dropped.
  g_signal_handlers_disconnect_by_data(notification, GUINT_TO_POINTER(id));
  g_object_unref(notification);
}

void on_service_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant* parameters, gpointer) {
  auto& state = notifications();
  if (g_strcmp0(signal, "ActionInvoked") == 0) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto found = state.shown.find(id);
    // The subscription covers every notification of the service, so ids not in the map are
    // ignored.
    if (found != state.shown.end() && g_strcmp0(action, kDefaultAction) == 0) {
      webkit_notification_clicked(found->second);
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    forget(id);
  }
}

// The page closed its notification: it goes from the desktop too.
void on_page_closed(WebKitNotification*, gpointer data) {
  const guint32 id = GPOINTER_TO_UINT(data);
  auto& state = notifications();
  // Sent without a reply callback; the entry is forgotten at once rather than waiting for
  // NotificationClosed.
  g_dbus_connection_call(state.bus, kService, kPath, kService, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
  forget(id);
}

void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* notification = static_cast<WebKitNotification*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // The reference taken for the call is released, since nothing was stored.
  if (reply == nullptr) {
    std::cerr << "Zarn could not show a notification: " << error->message << '\n';
    g_error_free(error);
    g_object_unref(notification);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  notifications().shown[id] = notification;
  g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed), GUINT_TO_POINTER(id));
}

GDBusConnection* session_bus() {
  auto& state = notifications();
  if (state.bus != nullptr) return state.bus;
  GError* error = nullptr;
  state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (state.bus == nullptr) {
    std::cerr << "Zarn could not show a notification: " << error->message << '\n';
    g_error_free(error);
    return nullptr;
  }
  // Reached only when the bus is first obtained, so the handler is subscribed once.
  g_dbus_connection_signal_subscribe(state.bus, kService, kService, nullptr, kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_service_signal, nullptr, nullptr);
  return state.bus;
}

// The themed icon once installed; the icon file itself when run from a build.
std::string notification_icon() {
  if (const auto icon = find_window_icon()) return icon->string();
  return kApplicationId;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer) {
  GDBusConnection* bus = session_bus();
  // Returning TRUE even without a bus keeps WebKit from showing the notification itself.
  if (bus == nullptr) return TRUE;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kApplicationId));
  const char* body = webkit_notification_get_body(notification);
  // A replaces_id of 0 asks for a new notification, and an expire timeout of -1 leaves the
  // duration to the service.
  GVariant* arguments =
      g_variant_new("(susssas@a{sv}i)", kApplicationName, 0u, notification_icon().c_str(),
                    webkit_notification_get_title(notification), body ? body : "", &actions,
                    g_variant_builder_end(&hints), -1);
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified,
                         g_object_ref(notification));
  return TRUE;
}

struct DialogRequest {
  WebKitScriptDialog* dialog;
};

// Only OK sets a confirm as confirmed; Cancel or closing the dialog leaves it unconfirmed.
void on_dialog_response(GtkDialog* gtk_dialog, gint response, gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(request->dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(request->dialog, response == GTK_RESPONSE_OK);
  }
  gtk_widget_destroy(GTK_WIDGET(gtk_dialog));
  // The page is answered before the reference taken in on_script_dialog is released.
  webkit_script_dialog_close(request->dialog);
  webkit_script_dialog_unref(request->dialog);
  delete request;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves a prompt to WebKit's own handling.
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  const char* message = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM
                            ? "Leave this page? Changes you made may not be saved."
                            : webkit_script_dialog_get_message(dialog);
  GtkWidget* gtk_dialog = gtk_message_dialog_new(
      static_cast<GtkWindow*>(data),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
      "%s", message ? message : "");
  gtk_window_set_title(GTK_WINDOW(gtk_dialog), kApplicationName);
  gtk_dialog_set_default_response(GTK_DIALOG(gtk_dialog), GTK_RESPONSE_OK);
  // The request and its dialog reference live until the response; on_dialog_response frees both.
  g_signal_connect(gtk_dialog, "response", G_CALLBACK(on_dialog_response),
                   new DialogRequest{webkit_script_dialog_ref(dialog)});
  gtk_widget_show(gtk_dialog);
  // TRUE takes the dialog over, and it is answered later, when the GTK dialog responds.
  return TRUE;
}

}  // namespace

void attach_desktop_notifications(WebKitWebView* view, GtkWindow* parent) {
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
  // The window is passed as handler data and becomes each dialog's parent.
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), parent);
}

}  // namespace zarn
