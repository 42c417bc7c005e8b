/*
 * Takes desktop file drops on the GTK side of a web view and turns them into paths the page may
 * attach, plus one reason for each uri refused. check_dropped_uris converts each uri to a local
 * filename and requires no host or "localhost"; refusal_of_path then checks UTF-8, absoluteness
 * and the stat result. file_drop_script wraps the result as an ASCII-only JSON event call.
 * FileDropWatch pairs a drag's data with its drop: data_arrived and dropped both call begin, which
 * resets the state when the drag object changes, and deliver_when_complete hands the checked uris
 * to deliver once both are in. attach_file_drop ties a heap-allocated watch to the view's object
 * data, so the watch is deleted with the view.
 */
#include "platform/file_drop.h"

#include <sys/stat.h>

#include <optional>

#include "core/json.h"

namespace zarn {
namespace {

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The refusal for one local path, or nothing when it may be attached.
std::optional<std::string> refusal_of_path(const std::string& path) {
  // Checked first, so no refusal ever quotes a name that cannot be decoded; a name such as
  // "bad\xff.txt" gets this fixed message instead.
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
    return "A dropped file whose name is not UTF-8 was not attached.";
  }
  if (!path.starts_with('/')) return quoted(path) + " is not an absolute path — not attached.";
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes, and a dangling link is
  // reported as not existing.
  if (stat(path.c_str(), &info) != 0) return quoted(path) + " does not exist — not attached.";
  if (S_ISDIR(info.st_mode)) return quoted(path) + " is a folder, not a file — not attached.";
  if (!S_ISREG(info.st_mode)) return quoted(path) + " is not a regular file — not attached.";
  return std::nullopt;
}

// Quotes the address only when it is valid UTF-8, so the refusal text stays UTF-8 for the JSON
// payload.
std::string shown_uri(const std::string& uri) {
  if (g_utf8_validate(uri.data(), static_cast<gssize>(uri.size()), nullptr)) return quoted(uri);
  return "A dropped address";
}

}  // namespace

DroppedFiles check_dropped_uris(const std::vector<std::string>& uris) {
  DroppedFiles files;
  for (const std::string& uri : uris) {
    // The limit counts attached paths only, so refused uris use none of it, and the notice appears
    // only when a uri remains past the limit: 261 good uris give 256 paths and one notice, while
    // exactly 256 give no notice.
    if (files.paths.size() == kMaxDroppedFiles) {
      files.refused.push_back("Only the first " + std::to_string(kMaxDroppedFiles) +
                              " dropped files were attached.");
      break;
    }
    gchar* hostname = nullptr;
    gchar* local = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
    const bool this_machine = hostname == nullptr || std::string_view(hostname) == "localhost";
    g_free(hostname);
    // g_filename_from_uri returns null for other schemes and for bare text such as "plain.txt";
    // g_free ignores null.
    if (local == nullptr || !this_machine) {
      g_free(local);
      files.refused.push_back(shown_uri(uri) + " is not a file on this computer — not attached.");
      continue;
    }
    std::string path(local);
    g_free(local);
    if (auto refusal = refusal_of_path(path)) {
      files.refused.push_back(std::move(*refusal));
    } else {
      files.paths.push_back(std::move(path));
    }
  }
  return files;
}

std::string file_drop_script(const DroppedFiles& files) {
  const Json payload = {{"paths", files.paths}, {"refused", files.refused}};
  const Json event = kFileDropEvent;
  // With ensure_ascii set, every non-ASCII character is escaped, and the replace handler
  // substitutes invalid UTF-8 instead of throwing, so the script is pure ASCII with nothing
  // spliced in raw.
  return "window.__zarnEvents&&window.__zarnEvents.deliver(" + event.dump(-1, ' ', true) + "," +
         payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
}

FileDropWatch::FileDropWatch(std::function<void(const DroppedFiles&)> deliver)
    : deliver_(std::move(deliver)) {}

FileDropWatch::~FileDropWatch() {
  forget();
}

void FileDropWatch::forget() {
  if (drag_ != nullptr) g_object_unref(drag_);
  drag_ = nullptr;
  dropped_ = false;
  have_uris_ = false;
  uris_.clear();
}

void FileDropWatch::begin(GObject* drag) {
  // Repeated signals of the same drag keep what it has gathered; a different drag discards the
  // previous drag's state.
  if (drag_ == drag) return;
  forget();
  // The held reference keeps the drag object alive, so its address cannot be reused by a later
  // drag while it is followed.
  drag_ = G_OBJECT(g_object_ref(drag));
}

void FileDropWatch::deliver_when_complete() {
  if (!dropped_ || !have_uris_) return;
  // The uris are moved out before forget() clears the state, so a repeated drop signal for the
  // same drag starts fresh and waits for data instead of delivering twice.
  const std::vector<std::string> taken = std::move(uris_);
  forget();
  deliver_(check_dropped_uris(taken));
}

void FileDropWatch::data_arrived(GObject* drag, std::vector<std::string> uris) {
  begin(drag);
  uris_ = std::move(uris);
  have_uris_ = true;
  deliver_when_complete();
}

void FileDropWatch::dropped(GObject* drag) {
  begin(drag);
  dropped_ = true;
  deliver_when_complete();
}

namespace {

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint, gpointer user_data) {
  gchar** list = gtk_selection_data_get_uris(data);
  if (list == nullptr) return;
  std::vector<std::string> uris;
  for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
  g_strfreev(list);
  // The drag context is the drag's identity, so begin() matches the data signal and the drop
  // signal of one drag.
  static_cast<FileDropWatch*>(user_data)->data_arrived(G_OBJECT(context), std::move(uris));
}

// Runs before WebKit's own handler, which goes on to give the page its drop event.
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user_data) {
  static_cast<FileDropWatch*>(user_data)->dropped(G_OBJECT(context));
  // FALSE lets the signal go on to WebKit's own handler.
  return FALSE;
}

void free_watch(gpointer data) {
  delete static_cast<FileDropWatch*>(data);
}

}  // namespace

void attach_file_drop(GtkWidget* view, std::function<void(const DroppedFiles&)> deliver) {
  auto* watch = new FileDropWatch(std::move(deliver));
  // The view owns the watch: GLib calls free_watch when this data is replaced or the view is
  // finalized.
  g_object_set_data_full(G_OBJECT(view), "zarn-file-drop", watch, free_watch);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), watch);
}

}  // namespace zarn
