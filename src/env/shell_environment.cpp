/*
 * Rebuilds the parts of a login shell's environment that a graphical launch may lack. The folder
 * tables feed user_cli_search_dirs and system_cli_search_dirs, which in turn feed default_gui_path
 * and augment_path. apply_shell_environment copies a fixed set of variables into a child's
 * ProcessSpec, plus a PATH built by one of those two functions.
 */
#include "env/shell_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <set>

#include "util/environment.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr const char* kUserToolFolders[] = {".local/bin", ".cargo/bin", "bin", ".opencode/bin",
                                            ".npm-global/bin"};
constexpr const char* kSystemToolFolders[] = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
                                              "/bin"};
// Used only in the default path; augment_path never adds them.
constexpr const char* kSystemAdminFolders[] = {"/usr/sbin", "/sbin"};
constexpr const char* kForwardedVariables[] = {"HOME",  "USER", "LOGNAME",
                                               "SHELL", "LANG", "LC_ALL"};

// Avoids a doubled slash; an empty folder gives the bare name, so an empty HOME yields relative
// folders such as .local/bin.
std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

std::string login_shell() {
  // An empty SHELL is returned as it is; only an unset or unreadable one falls through to the
  // password database.
  if (auto shell = environment_text("SHELL")) return *shell;
  // A session started without SHELL (a service, a CI runner) still has a login shell of record.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell) {
    return entry->pw_shell;
  }
  return "/bin/sh";
}

std::vector<std::string> user_cli_search_dirs() {
  const auto home = environment_text("HOME");
  if (!home) return {};
  std::vector<std::string> folders;
  for (const char* folder : kUserToolFolders) folders.push_back(join_path(*home, folder));
  return folders;
}

std::vector<std::string> system_cli_search_dirs() {
  return {std::begin(kSystemToolFolders), std::end(kSystemToolFolders)};
}

std::string default_gui_path() {
  std::vector<std::string> folders = user_cli_search_dirs();
  for (const auto& folder : system_cli_search_dirs()) folders.push_back(folder);
  for (const char* folder : kSystemAdminFolders) folders.emplace_back(folder);
  return join(folders, ":");
}

std::string augment_path(const std::string& path) {
  std::set<std::string> known;
  // Empty pieces are ignored for matching but stay in the result, because the original string is
  // appended unchanged.
  for (auto& piece : split(path, ':')) {
    if (!piece.empty()) known.insert(std::move(piece));
  }
  std::vector<std::string> additions;
  auto consider = [&](const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
      // With PATH /usr/bin:/bin, only the five user folders, /opt/homebrew/bin and /usr/local/bin
      // are added, in table order.
      if (!known.contains(folder)) additions.push_back(folder);
    }
  };
  consider(user_cli_search_dirs());
  consider(system_cli_search_dirs());
  // Returning the input itself keeps empty pieces, repeats and order exactly.
  if (additions.empty()) return path;
  return join(additions, ":") + ":" + path;
}

void apply_shell_environment(ProcessSpec& spec) {
  for (const char* name : kForwardedVariables) {
    if (auto value = environment_text_non_empty(name)) spec.env.emplace_back(name, *value);
  }
  const auto path = environment_text_non_empty("PATH");
  // PATH is always the last entry added, after the forwarded variables.
  spec.env.emplace_back("PATH", path ? augment_path(*path) : default_gui_path());
}

}  // namespace zarn
