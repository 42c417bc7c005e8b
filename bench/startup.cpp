// Start-up of the window as a user gets it (the environment left as it is, the renderer chosen by
// Zarn) against the floor of a bare WebKitGTK window loading a blank page, in the
// same run: the time from process start to the page loaded, and the memory (PSS summed over the
// process and every WebKit process it started) once loaded. Prints two ratios; targets: time at
// most 1.3, memory at most 1.2.
//
// Runs itself under a private X server and session bus when there is no display. Each side is
// started several times, alternately, and the medians are compared.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/renderer_choice.h"
#include "platform/window_mode.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

// --- the two children: each prints "loaded" once its page has loaded, then waits to be ended ---

void report_loaded() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::cout << "loaded" << std::endl;
}

// The floor renders as the window would on this machine, so that the two differ only in Zarn.
int run_bare_window() {
  zarn::choose_window_renderer();
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) report_loaded();
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// --- measuring ---------------------------------------------------------------------------------

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    const std::string folder = "/proc/" + std::to_string(tree[i]) + "/task/";
    std::ifstream children(folder + std::to_string(tree[i]) + "/children");
    pid_t child = 0;
    while (children >> child) tree.push_back(child);
  }
  return tree;
}

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  }
  return 0;
}

struct Sample {
  double seconds;
  double mib;
};

Sample measure(const std::string& mode) {
  int output[2];
  if (pipe(output) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string self = "/proc/self/exe";
  std::vector<char*> argv{self.data(), const_cast<char*>("--child"),
                          const_cast<char*>(mode.c_str()), nullptr};
  const auto started = Clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start the " << mode << " window\n";
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  FILE* lines = fdopen(output[0], "r");
  char buffer[64] = {};
  if (fgets(buffer, sizeof buffer, lines) == nullptr || std::string(buffer) != "loaded\n") {
    std::cerr << "the " << mode << " window did not report its page loaded\n";
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Both sides settle equally before their memory is read.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long kib = 0;
  const auto tree = process_tree(child);
  for (pid_t pid : tree) kib += pss_kib(pid);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) kill(*it, SIGTERM);
  waitpid(child, nullptr, 0);
  fclose(lines);
  // The WebKit helpers end with their parent; wait so that no run overlaps the next.
  for (int i = 0; i < 50; ++i) {
    bool alive = false;
    for (size_t k = 1; k < tree.size(); ++k) alive = alive || kill(tree[k], 0) == 0;
    if (!alive) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {seconds, kib / 1024.0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--child") {
    if (args[1] == "bare") return run_bare_window();
    return zarn::run_window({.automation = false, .on_page_loaded = report_loaded});
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* const wrapped[] = {const_cast<char*>("dbus-run-session"),
                             const_cast<char*>("--"),
                             const_cast<char*>("xvfb-run"),
                             const_cast<char*>("-a"),
                             const_cast<char*>("-s"),
                             const_cast<char*>("-screen 0 1920x1080x24"),
                             self.data(),
                             nullptr};
    execvp("dbus-run-session", wrapped);
    std::cerr << "bench_startup needs a display, or dbus-run-session and xvfb-run\n";
    return 1;
  }
  char data_directory[] = "/tmp/zarn-bench-startup-XXXXXX";
  if (mkdtemp(data_directory) == nullptr) return 1;
  setenv("ZARN_DATA_DIR", data_directory, 1);

  measure("bare");  // warms the disk cache for both sides
  std::vector<double> bare_seconds, bare_mib, zarn_seconds, zarn_mib;
  for (int round = 0; round < kRounds; ++round) {
    const Sample bare = measure("bare");
    const Sample zarn = measure("zarn");
    bare_seconds.push_back(bare.seconds);
    bare_mib.push_back(bare.mib);
    zarn_seconds.push_back(zarn.seconds);
    zarn_mib.push_back(zarn.mib);
  }
  std::filesystem::remove_all(data_directory);
  const double time_ratio = median(zarn_seconds) / median(bare_seconds);
  const double memory_ratio = median(zarn_mib) / median(bare_mib);
  std::printf(
      "start to page loaded: zarn %.3f s, bare WebKitGTK window %.3f s, ratio %.2f (target <= "
      "1.3)\n",
      median(zarn_seconds), median(bare_seconds), time_ratio);
  std::printf(
      "memory (PSS, all processes): zarn %.1f MiB, bare WebKitGTK window %.1f MiB, ratio %.2f "
      "(target <= 1.2)\n",
      median(zarn_mib), median(bare_mib), memory_ratio);
  return 0;
}
