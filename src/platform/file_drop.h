// Files dropped onto the window from the desktop. WebKit keeps the paths of dropped files from the
// page (its drop event carries no file:// entries), so the window takes them on the GTK side and
// hands them to the page as the event "window-file-drop" with {paths, refused}.
//
// check_dropped_uris turns the drop's uri-list into the paths the page may attach: absolute paths
// of existing regular files (symbolic links to one included), local file:// addresses only, names
// in UTF-8, at most kMaxDroppedFiles. Everything else is left out with one message saying why, in
// `refused`, for the page to show.
//
// file_drop_script is the script that delivers them: the payload is JSON with every non-ASCII
// character escaped, never text spliced into the script.
//
// FileDropWatch follows one drag at a time: WebKit asks for a drag's data when it enters, and the
// drop may be announced before or after that data arrives. The checked paths go to `deliver` once,
// when both the drop and the data of the same drag are in. It holds a reference to the drag, so a
// later drag is never taken for it. attach_file_drop gives a web view one, fed by its GTK drag
// signals ahead of WebKit's own handling, which still gives the page its drop event. Main thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace zarn {

inline constexpr size_t kMaxDroppedFiles = 256;
inline constexpr const char* kFileDropEvent = "window-file-drop";

struct DroppedFiles {
  std::vector<std::string> paths;
  std::vector<std::string> refused;
};

DroppedFiles check_dropped_uris(const std::vector<std::string>& uris);

std::string file_drop_script(const DroppedFiles& files);

class FileDropWatch {
 public:
  explicit FileDropWatch(std::function<void(const DroppedFiles&)> deliver);
  ~FileDropWatch();
  FileDropWatch(const FileDropWatch&) = delete;
  FileDropWatch& operator=(const FileDropWatch&) = delete;

  void data_arrived(GObject* drag, std::vector<std::string> uris);
  void dropped(GObject* drag);

 private:
  void begin(GObject* drag);
  void forget();
  void deliver_when_complete();

  std::function<void(const DroppedFiles&)> deliver_;
  GObject* drag_ = nullptr;
  bool dropped_ = false;
  bool have_uris_ = false;
  std::vector<std::string> uris_;
};

void attach_file_drop(GtkWidget* view, std::function<void(const DroppedFiles&)> deliver);

}  // namespace zarn
