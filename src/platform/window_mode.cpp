/*
 * Runs the desktop window: a GTK window without decorations holding one web view, which shows the
 * app's page from embedded assets under the zarn scheme and links it both ways to the app's
 * commands and events. run_window starts GTK, marks the main thread, and builds the stores and
 * AppContext on a thread with a large stack; then it creates the window, subscribes to core events
 * and runs gtk_main. Page calls arrive as script messages and are decoded by PageCallReader and
 * dispatched, and their answers go back on the main thread through an idle callback. Core events
 * from any thread go into an OutboundQueue that is drained in frames, one evaluation at a time,
 * about a display frame apart. After the loop ends, teardown stops new calls and events before the
 * app is shut down and destroyed, then runs what is left in the main loop.
 */
#include "platform/window_mode.h"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/app_context.h"
#include "core/interrupt_watch.h"
#include "platform/desktop_notifications.h"
#include "platform/embedded_assets.h"
#include "platform/file_drop.h"
#include "platform/outbound_queue.h"
#include "platform/page_call_reader.h"
#include "platform/platform_commands.h"
#include "platform/renderer_choice.h"
#include "platform/serve_mode.h"
#include "platform/window_chrome.h"
#include "util/background_priority.h"
#include "util/environment.h"

namespace zarn {
namespace {

constexpr const char* kScheme = "zarn";
constexpr const char* kPageOrigin = "zarn://app";
constexpr const char* kStartPage = "zarn://app/index.html";
// The default size, before it is fitted to the monitor's work area.
constexpr int kWidth = 1400;
constexpr int kHeight = 900;
constexpr int kMinimumWidth = 900;
constexpr int kMinimumHeight = 600;
// The gap kept between the window and each edge of the work area when the default size is fitted.
constexpr int kScreenMargin = 24;
// The stack size for the thread that builds the context; the message in build_context_or_exit
// names the same 8 MiB.
constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// Events reach the page at most once per display frame, all that waited in one evaluation.
constexpr guint kFrameMilliseconds = 16;
// The upper bound on one frame's text, passed to take_frame.
constexpr size_t kMaxEventFrame = 1024 * 1024;

// Installed before any script of the page: keeps events that arrive before the bridge listens.
// deliverAll takes one frame: a list of {event, payload}.
constexpr const char* kEventMailboxScript = R"(
window.__zarnEvents = (() => {
  let sink = null;
  const early = [];
  const deliver = (event, payload) => {
    if (!sink) { early.push([event, payload]); return; }
    try { sink(event, payload); } catch (error) { console.error('Zarn event listener failed:', error); }
  };
  return {
    deliver,
    deliverAll(messages) { for (const message of messages) deliver(message.event, message.payload); },
    attach(handler) { sink = handler; for (const [event, payload] of early.splice(0)) deliver(event, payload); },
  };
})();
)";

std::string to_text(const Json& value) {
  // This gives compact output, and error_handler_t::replace puts U+FFFD in place of invalid UTF-8
  // instead of throwing, so an answer with bad bytes still reaches the page.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What the context thread builds: everything the window's hooks need besides GTK itself. The
// stores outlive the context's commands, which use them.
struct Context {
  // It is declared before app, and members are destroyed in reverse order, so the stores are
  // destroyed after the app.
  std::unique_ptr<StoreFiles> stores;
  std::unique_ptr<AppContext> app;
};

// The state of the one main window, shared by every GTK and WebKit callback that gets its address
// as user data; it lives on run_window's stack for the whole main loop.
struct Window {
  Context* context = nullptr;
  GtkWindow* window = nullptr;
  GtkWidget* view = nullptr;
  // Turns on WebKit automation and the developer extras.
  bool automation = false;
  std::function<void()> on_page_loaded;
  // Set by on_destroy; replies, frame callbacks and file drops that arrive later check it and
  // leave the view alone.
  bool closing = false;
  // The last button press on the page, which window.start_dragging continues.
  guint drag_button = 0;
  gint drag_x = 0, drag_y = 0;
  guint32 drag_time = 0;

  // The page's calls, decoded off the main thread.
  std::unique_ptr<PageCallReader> calls;
  // Events for the page; the delivery loop runs on the main thread, one evaluation in flight.
  std::unique_ptr<OutboundQueue> events;
  // The id of the pending timeout for the next frame, or 0 when there is none; run_window removes
  // it after the loop ends.
  guint next_frame_source = 0;
};

// --- the page, served from memory -------------------------------------------------------------

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedAsset* asset = nullptr;
  if (uri.starts_with(std::string(kPageOrigin) + "/")) {
    asset = find_embedded_asset(webkit_uri_scheme_request_get_path(request));
  }
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->content.data(), asset->content.size(), nullptr);
  // Only the media type is passed on, with any parameters after ';' cut off: "text/html;
  // charset=utf-8" becomes "text/html".
  const std::string content_type(asset->content_type.substr(0, asset->content_type.find(';')));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->content.size()),
                                   content_type.c_str());
  g_object_unref(stream);
}

// --- calls from the page -----------------------------------------------------------------------

struct PendingReply {
  Window* window;
  // A reference taken in on_page_call and released in deliver_reply.
  WebKitScriptMessageReply* reply;
  // A reference to the script context, used to make the reply's string value.
  JSCContext* js;
  // The answer's JSON text, which the responder fills in before it queues deliver_reply.
  std::string envelope;
};

void deliver_frames_ahead_of_answer(Window& window);

// Runs on the main thread and takes ownership of pending, which the unique_ptr frees on every
// path.
gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  // Once the window is destroyed nothing is sent, but both references are still dropped.
  if (!pending->window->closing) {
    // Events queued before this answer are evaluated first, so the page sees them before the reply
    // settles its call.
    deliver_frames_ahead_of_answer(*pending->window);
    JSCValue* value = jsc_value_new_string(pending->js, pending->envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  return G_SOURCE_REMOVE;
}

// The text is copied out here; it is decoded by the window's reader and routed once back here.
gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The copy it returns is freed with g_free below; a null result is read as empty text.
  char* text = jsc_value_to_string(message);
  auto* pending = new PendingReply{window,
                                   webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                                   {}};
  // Answers may come from a worker thread; the reply goes back on the main thread.
  Responder respond = [pending](Result<Json> answer) {
    // The page gets either {"ok": value} or {"error": message}.
    Json envelope = Json::object();
    if (answer) {
      envelope["ok"] = std::move(*answer);
    } else {
      envelope["error"] = answer.error();
    }
    pending->envelope = to_text(envelope);
    // The idle source runs on the default main context, which gtk_main iterates, so the reply is
    // sent from the main thread whichever thread answered.
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, pending, nullptr);
  };
  window->calls->read(text ? text : "",
                      [window, respond = std::move(respond)](Result<PageCall> call) mutable {
                        if (!call) {
                          respond(Error{call.error()});
                        } else if (call->name == kShowTerminalsCommand) {
                          respond(window->events->answer_show_terminals(call->arguments));
                        } else {
                          window->context->app->dispatcher().answer(
                              call->name, std::move(call->arguments), std::move(respond));
                        }
                      });
  g_free(text);
  // TRUE tells WebKit this handler will give the reply, which here comes later.
  return TRUE;
}

// --- events to the page ------------------------------------------------------------------------

void deliver_frame(Window& window);

gboolean deliver_next_frame(gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Cleared first: returning G_SOURCE_REMOVE ends this source, so run_window must not try to
  // remove its id at shutdown.
  window->next_frame_source = 0;
  deliver_frame(*window);
  return G_SOURCE_REMOVE;
}

// The next frame waits for the page to have run this one, and for the display frame after it:
// however fast events come, the main thread spends its time on input as well.
void on_frame_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  // The result and any error are only released, so a frame that fails in the page does not stop
  // delivery.
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  auto* window = static_cast<Window*>(data);
  // Once the window is closing no timer is set, and delivery stops.
  if (window->closing) return;
  // 16 ms is about one display frame at 60 Hz.
  window->next_frame_source = g_timeout_add(kFrameMilliseconds, deliver_next_frame, window);
}

void evaluate_frame(Window& window, const std::string& frame, GAsyncReadyCallback evaluated) {
  // The guard turns the script into a no-op on a page where the mailbox was not installed.
  const std::string script = "window.__zarnEvents&&window.__zarnEvents.deliverAll(" + frame + ")";
  // The Window's address is passed as the callback's data; evaluated may be null when nothing
  // should follow.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(window.view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      evaluated, &window);
}

void deliver_frame(Window& window) {
  if (window.closing) return;
  // With nothing to send there is no frame and no timer, and delivery rests until a push returns
  // kWakeWriter, which starts it again.
  auto frame = window.events->take_frame(kMaxEventFrame);
  if (!frame) return;
  evaluate_frame(window, *frame, on_frame_evaluated);
}

// An answer leaves at once, but not ahead of what waited before it: that goes first, in frames
// evaluated in order before the reply, while the frames' own pace goes on.
void deliver_frames_ahead_of_answer(Window& window) {
  // These frames have no completion callback, so they set no timer and the regular pace of frames
  // goes on beside them.
  while (auto frame = window.events->take_frame_ahead_of_answer(kMaxEventFrame)) {
    evaluate_frame(window, *frame, nullptr);
  }
}

gboolean start_delivery(gpointer data) {
  deliver_frame(*static_cast<Window*>(data));
  return G_SOURCE_REMOVE;
}

// Any thread.
void queue_event(Window& window, const CoreEvent& event) {
  // Local storage passed to event_message, alive until push returns.
  std::string json_storage;
  switch (window.events->push(event_message(event, json_storage))) {
    case OutboundQueue::Pushed::kQueued:
    case OutboundQueue::Pushed::kAnswerWaits:
      // Nothing needs scheduling here, because delivery is already under way or the queue holds
      // the event for later.
      return;
    case OutboundQueue::Pushed::kWakeWriter:
      // Delivery was idle; it is restarted on the main thread, since queue_event may run on any
      // thread.
      g_idle_add_full(G_PRIORITY_DEFAULT, start_delivery, &window, nullptr);
      return;
    case OutboundQueue::Pushed::kOverflow:
      // The window cannot reconnect as a tab does: what waited is dropped, and it goes on.
      std::cerr << "Zarn: the window fell too far behind; events waiting for it were dropped\n";
      window.events->reopen();
      return;
  }
}

// Paths of files dropped onto the window, for the page's drop handling.
void deliver_file_drop(Window& window, const DroppedFiles& files) {
  if (window.closing) return;
  const std::string script = file_drop_script(files);
  // No completion callback is given, so the script's result is ignored.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(window.view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// --- window commands ---------------------------------------------------------------------------

Json chosen_files(GtkFileChooser* chooser, bool multiple) {
  // The caller owns the list and each name, and this loop frees them.
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  Json chosen = Json::array();
  for (GSList* item = files; item != nullptr; item = item->next) {
    chosen.push_back(static_cast<char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  if (multiple) return chosen;
  // A single choice answers a path, or null when none was picked; a multiple choice answers an
  // array, which may be empty.
  return chosen.empty() ? Json(nullptr) : chosen[0];
}

void add_filters(GtkFileChooser* chooser, const Json& filters) {
  // Filters that are not an array, entries that are not objects, and entries without an extensions
  // array are all skipped without a word.
  if (!filters.is_array()) return;
  for (const auto& filter : filters) {
    if (!filter.is_object() || !filter.value("extensions", Json()).is_array()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.value("name", std::string("Files")).c_str());
    for (const auto& extension : filter["extensions"]) {
      if (extension.is_string()) {
        // Each extension becomes a pattern, so "md" becomes "*.md".
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// Made on the heap for each dialog; on_dialog_response owns it and deletes it.
struct OpenDialog {
  GtkFileChooserNative* dialog;
  bool multiple;
  Responder respond;
};

void on_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  // Cancelling or closing the dialog answers null.
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    answer = chosen_files(GTK_FILE_CHOOSER(open->dialog), open->multiple);
  }
  // The dialog's reference from gtk_file_chooser_native_new is released after its files are read.
  g_object_unref(open->dialog);
  open->respond(std::move(answer));
}

void show_file_dialog(Window& window, const CommandArgs& options, Responder respond, bool save) {
  // Save dialogs ignore both directory and multiple.
  const bool directory = !save && options.optional_boolean("directory").value_or(false);
  const bool multiple = !save && options.optional_boolean("multiple").value_or(false);
  const std::string title = options.optional_string("title").value_or(save ? "Save" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), window.window,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
      save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.json("filters"));
  // A folder path opens in that folder. Any other path opens in its parent and, for a save, also
  // proposes its name: "/tmp/board.json" opens /tmp and proposes board.json.
  if (const auto start = options.optional_string("defaultPath").value_or(""); !start.empty()) {
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else {
      gchar* folder = g_path_get_dirname(start.c_str());
      gchar* name = g_path_get_basename(start.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      if (save) gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    }
  }
  auto* open = new OpenDialog{dialog, multiple, std::move(respond)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  // Takes ownership of the Responder allocated in show_message.
  std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
  // Any response, OK or close, destroys the dialog and answers null.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*respond)(Json(nullptr));
}

void show_message(Window& window, const CommandArgs& options, Responder respond) {
  const std::string& message = options.string("message");
  const std::string kind = options.optional_string("kind").value_or("info");
  // Any kind other than error or warning, or no kind at all, shows an info dialog.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The "%s" format keeps the message from being read as a format string.
  GtkWidget* dialog = gtk_message_dialog_new(window.window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                             "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog),
                       options.optional_string("title").value_or("Zarn").c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new Responder(std::move(respond)));
  gtk_widget_show(dialog);
}

const ArgSpec kDialogTitle{"title", ArgType::kOptionalString};
const ArgSpec kDialogStart{"defaultPath", ArgType::kOptionalString};
const ArgSpec kDialogFilters{"filters", ArgType::kOptionalJson};

// What the window offers the page besides the commands of both doors: its controls and the
// desktop's dialogs. They run on the main thread, as GTK requires.
std::vector<CommandSpec> window_commands(Window& window) {
  std::vector<CommandSpec> commands;
  // control adds a command with no arguments, which runs action on the main window and answers its
  // JSON at once.
  auto control = [&commands, &window](std::string_view name, auto action) {
    commands.push_back({name,
                        {},
                        RunMode::kDoorThread,
                        false,
                        [&window, action](CommandContext&, const CommandArgs&) {
                          return Result<Json>(action(window));
                        }});
  };
  control("window.start_dragging", [](Window& w) {
    // drag_button is 0 until the page has been pressed once; after that, the move starts from that
    // press's root position and time.
    if (w.drag_button != 0) {
      gtk_window_begin_move_drag(w.window, static_cast<gint>(w.drag_button), w.drag_x, w.drag_y,
                                 w.drag_time);
    }
    return Json(nullptr);
  });
  control("window.minimize", [](Window& w) {
    gtk_window_iconify(w.window);
    return Json(nullptr);
  });
  control("window.toggle_maximize", [](Window& w) {
    if (gtk_window_is_maximized(w.window)) {
      gtk_window_unmaximize(w.window);
    } else {
      gtk_window_maximize(w.window);
    }
    return Json(nullptr);
  });
  // Un-minimises, shows and raises the window with the focus (a click on a notification).
  control("window.show_and_focus", [](Window& w) {
    gtk_window_deiconify(w.window);
    gtk_window_present(w.window);
    return Json(nullptr);
  });
  control("window.close", [](Window& w) {
    gtk_window_close(w.window);
    return Json(nullptr);
  });
  control("window.is_maximized",
          [](Window& w) { return Json(bool(gtk_window_is_maximized(w.window))); });
  control("window.is_focused",
          [](Window& w) { return Json(bool(gtk_window_is_active(w.window))); });
  // A dialog command carries argument specs and a handler that answers later, through the
  // responder, once the user closes the dialog.
  auto dialog = [&commands](std::string_view name, std::vector<ArgSpec> args,
                            LaterAnsweringHandler show) {
    commands.push_back({name, std::move(args), RunMode::kDoorThread, false, {}, std::move(show)});
  };
  dialog("dialog.open",
         {kDialogTitle,
          {"directory", ArgType::kOptionalBoolean},
          {"multiple", ArgType::kOptionalBoolean},
          kDialogStart,
          kDialogFilters},
         [&window](CommandContext&, const CommandArgs& options, Responder respond) {
           show_file_dialog(window, options, std::move(respond), false);
         });
  dialog("dialog.save", {kDialogTitle, kDialogStart, kDialogFilters},
         [&window](CommandContext&, const CommandArgs& options, Responder respond) {
           show_file_dialog(window, options, std::move(respond), true);
         });
  dialog("dialog.message",
         {{"message", ArgType::kString}, kDialogTitle, {"kind", ArgType::kOptionalString}},
         [&window](CommandContext&, const CommandArgs& options, Responder respond) {
           show_message(window, options, std::move(respond));
         });
  return commands;
}

}  // namespace

std::vector<CommandSpec> window_command_signatures() {
  // A default Window is here only so window_commands can build its list; the handlers capture it
  // by reference, and it ends with this call.
  Window unused;
  return without_handlers(window_commands(unused));
}

namespace {

// --- window hooks ------------------------------------------------------------------------------

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Every press on the view is recorded, whether or not the page later asks to drag.
  window->drag_button = event->button;
  // Root coordinates, as gtk_window_begin_move_drag expects.
  window->drag_x = static_cast<gint>(event->x_root);
  window->drag_y = static_cast<gint>(event->y_root);
  window->drag_time = event->time;
  // FALSE lets the press reach the page as well.
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The shape is applied again after each resize, and FALSE lets GTK go on handling the event.
  round_window_or_report(window->window, window->view);
  return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  round_window_or_report(window->window, window->view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Only a finished load matters; then the window is shaped again and the optional hook runs.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* window = static_cast<Window*>(data);
  round_window_or_report(window->window, window->view);
  // on_page_loaded is empty unless run_window's caller supplied one.
  if (window->on_page_loaded) window->on_page_loaded();
}

// Asked to close: every terminal session and agent run ends first; the window then closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->context->app->shutdown();
  // FALSE lets GTK go on and destroy the window once shutdown has returned.
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  // closing is set before the loop is asked to end, so any callback still queued sees the window
  // as gone.
  static_cast<Window*>(data)->closing = true;
  gtk_main_quit();
}

// SIGTERM, SIGINT and SIGHUP end Zarn as closing the window does: the main loop ends, then every
// session ends with its process tree.
gboolean on_quit_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  // window.close() in the page closes the GTK window by the same path as the close button, so
  // on_delete runs.
  gtk_window_close(static_cast<Window*>(data)->window);
}

// Only the app's own page is shown in the window; anything else opens in the desktop's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Decisions about responses are left to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  // Returning FALSE leaves the app's own pages and about:blank to WebKit's default handling.
  if (address.starts_with(std::string(kPageOrigin) + "/") || address == "about:blank") return FALSE;
  // Only http and https addresses go to the desktop's browser; any other scheme is just ignored.
  if (address.starts_with("https://") || address.starts_with("http://")) {
    g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool own_page =
      uri != nullptr && std::string(uri).starts_with(std::string(kPageOrigin) + "/");
  // Only the notification permission for the app's own page is granted; every other request, from
  // any page, is denied, and TRUE marks it handled.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && own_page) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return WEBKIT_WEB_VIEW(static_cast<Window*>(data)->view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Zarn");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Automation sessions drive the one existing view instead of creating new ones.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

WebKitWebContext* create_web_context(Window& window) {
  WebKitWebContext* web_context = webkit_web_context_new();
  // Every zarn: request is served from the embedded assets.
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_page_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // The scheme counts as a secure context and is allowed for CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kStartPage);
  GList* allowed = g_list_append(nullptr, origin);
  // Notifications from the app's origin are granted before the page asks.
  webkit_web_context_initialize_notification_permissions(web_context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
  if (window.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &window);
  }
  return web_context;
}

GtkWidget* create_web_view(Window& window, WebKitWebContext* web_context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* mailbox =
      webkit_user_script_new(kEventMailboxScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, mailbox);
  webkit_user_script_unref(mailbox);
  // Registered before the page loads: its first call can come before the load finishes.
  g_signal_connect(content, "script-message-with-reply-received::zarn", G_CALLBACK(on_page_call),
                   &window);
  // The page posts its calls under the handler name "zarn".
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zarn", nullptr);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                   content, "is-controlled-by-automation", window.automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // The developer tools are on only in automation mode.
  webkit_settings_set_enable_developer_extras(settings, window.automation);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &window);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &window);
  return view;
}

// Centred in the work area of the screen, and never reaching beyond it minus the margin.
void place_window(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  int width = kWidth;
  int height = kHeight;
  // With no monitor at all, the default size is used and the window manager centres the window.
  if (monitor == nullptr) {
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The size is capped at the work area minus the margins but never below the minimum. On a
  // 1280x800 work area: width = max(900, min(1400, 1232)) = 1232, height = max(600, min(900, 752))
  // = 752.
  width = std::max(kMinimumWidth, std::min(width, area.width - 2 * kScreenMargin));
  height = std::max(kMinimumHeight, std::min(height, area.height - 2 * kScreenMargin));
  gtk_window_set_default_size(window, width, height);
  // The offset is clamped at 0, so when the minimum is larger than the area the window starts at
  // the area's corner.
  gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

void show_main_window(Window& window) {
  gtk_window_deiconify(window.window);
  gtk_widget_show_all(GTK_WIDGET(window.window));
  gtk_window_present(window.window);
  // Shaped after it is shown, because configure_rounded_window needs the native window that
  // showing creates.
  round_window_or_report(window.window, window.view);
}

void create_main_window(Window& window) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window.window = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, "main");
  gtk_window_set_title(window.window, "Zarn");
  // There is no title bar: the page draws its own controls and starts moves through
  // window.start_dragging.
  gtk_window_set_decorated(window.window, FALSE);
  gtk_window_set_resizable(window.window, TRUE);
  GdkGeometry minimum{};
  minimum.min_width = kMinimumWidth;
  minimum.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(window.window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  // An RGBA visual, when the screen has one, lets the corners really be transparent.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
    gtk_widget_set_visual(widget, rgba);
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  place_window(window.window);

  WebKitWebContext* web_context = create_web_context(window);
  window.view = create_web_view(window, web_context);
  g_object_unref(web_context);
  attach_desktop_notifications(WEBKIT_WEB_VIEW(window.view), window.window);
  attach_file_drop(window.view,
                   [&window](const DroppedFiles& files) { deliver_file_drop(window, files); });
  gtk_container_add(GTK_CONTAINER(widget), window.view);

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &window);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &window);
}

// The setup hook: the window's resize and scale hooks, presenting it, its icon.
void setup(Window& window) {
  g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(window.window, "notify::scale-factor", G_CALLBACK(on_scale_changed), &window);
  show_main_window(window);
  apply_window_icon();
}

// --- the context, built on a thread with a large stack -----------------------------------------

struct ContextBuild {
  Window* window;  // whose controls join the commands
  std::unique_ptr<Context> context;
  // Set when the build fails; context then stays null.
  std::string failure;
};

// Built on a thread of its own, below the desktop's priority: every thread of the context (the
// commands' pools, the sessions' readers) is started from here and inherits it, while the window's
// main thread, and the page's process it starts, keep theirs.
void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  run_below_the_desktop();
  try {
    auto directory = data_directory();
    if (!directory) {
      build->failure = directory.error();
      return nullptr;
    }
    auto context = std::make_unique<Context>();
    context->stores = std::make_unique<StoreFiles>(*directory);
    std::vector<CommandSpec> commands = platform_commands(*context->stores);
    // The window's commands are added after the platform ones.
    for (auto& command : window_commands(*build->window)) commands.push_back(std::move(command));
    context->app = std::make_unique<AppContext>(std::move(commands));
    build->context = std::move(context);
  } catch (const std::exception& failure) {
    build->failure = failure.what();
  }
  return nullptr;
}

std::unique_ptr<Context> build_context_or_exit(Window& window) {
  ContextBuild build{&window, nullptr, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, build_context, &build) != 0) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    // Both ways of failing to start exit with code 101.
    std::exit(101);
  }
  pthread_attr_destroy(&attributes);
  // The join comes at once: the build runs synchronously, and only the stack size and priority
  // differ from running it here.
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::cerr << "Zarn could not start: " << build.failure << '\n';
    std::exit(101);
  }
  return std::move(build.context);
}

}  // namespace

int run_window(const WindowOptions& options) {
  choose_window_renderer();
  // The window's class and the desktop's idea of which application it is follow the id.
  g_set_prgname(kApplicationId);
  g_set_application_name(kApplicationName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Zarn could not start: cannot open the display\n";
    return 1;
  }
  // Marked before the window exists, because configure_rounded_window and apply_window_icon check
  // it.
  mark_gtk_main_thread();
  Window window;
  // The Window's address goes into window_commands' handlers, so the Window stays in this frame
  // until the teardown below has destroyed the app.
  std::unique_ptr<Context> context = build_context_or_exit(window);
  window.context = context.get();
  window.automation = options.automation;
  window.on_page_loaded = options.on_page_loaded;
  // The queue reads a card's output through the app's registry, which it captures by reference.
  window.events = std::make_unique<OutboundQueue>(
      [&registry = context->app->registry()](const std::string& card_id,
                                             const std::function<void(std::string_view)>& use) {
        registry.with_output(card_id, use);
      });
  window.calls = std::make_unique<PageCallReader>();
  create_main_window(window);
  // Subscribed only once the window exists, because queue_event uses window.events and the view.
  const auto listener = context->app->events().subscribe(
      [&window](const CoreEvent& event) { queue_event(window, event); });
  // Loading begins before setup shows the window.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(window.view), kStartPage);
  setup(window);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal that is already ignored, for example SIGHUP under nohup, stays ignored.
    if (!signal_ignored(signal_number)) g_unix_signal_add(signal_number, on_quit_signal, nullptr);
  }
  gtk_main();

  // Teardown order: stop decoding page calls, stop events, cancel the next frame's timer, finish
  // the dispatcher, shut the app down, then destroy it.
  window.calls.reset();
  context->app->events().unsubscribe(listener);
  if (window.next_frame_source != 0) g_source_remove(window.next_frame_source);
  context->app->dispatcher().finish();
  context->app->shutdown();
  // Waits for command tasks still running; their answers find the window closed.
  context->app.reset();
  // Runs the idle sources that are left, such as replies queued by tasks as they finished; with
  // closing set, they drop their references without touching the view.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return 0;
}

int run_window_or_serve(const std::vector<std::string>& args) {
  const bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  // Either a Wayland or an X11 display will do; with neither, serve mode runs instead of a window.
  const bool has_display = environment_text_non_empty("WAYLAND_DISPLAY").has_value() ||
                           environment_text_non_empty("DISPLAY").has_value();
  if (!has_display) return run_serve_mode({});
  return run_window({.automation = automation, .on_page_loaded = {}});
}

}  // namespace zarn
