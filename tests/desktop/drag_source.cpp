// Stands in for a file manager in the desktop test: a small window in the top-left corner of the
// screen whose whole area is a drag source offering the files named on the command line as a
// text/uri-list, the way file managers offer files. A path becomes a file:// address; an argument
// that already is an address (scheme://...) is offered as it is. Prints "ready" once the window is
// on screen, and ends when its drag ends, or after a minute at most.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> offered;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (std::string& uri : offered) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  gtk_main_quit();
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
  return FALSE;
}

gboolean on_too_long(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("drag source: cannot open the display\n", stderr);
    return 1;
  }
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument.find("://") != std::string::npos) {
      offered.push_back(argument);
      continue;
    }
    gchar* uri = g_filename_to_uri(argument.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
      std::fprintf(stderr, "drag source: not an absolute path: %s\n", argument.c_str());
      return 1;
    }
    offered.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 80);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("Files"));
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_timeout_add_seconds(60, on_too_long, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
