/*
 * Builds the extra name/value pairs for a terminal shell from this process's environment, adding a
 * TERM default and always a PATH entry.
 */
#include "pty/shell_env.h"

#include "env/shell_environment.h"
#include "util/environment.h"

namespace zarn {

std::vector<std::pair<std::string, std::string>> build_shell_env() {
  constexpr const char* kCopied[] = {"HOME", "USER", "LOGNAME", "SHELL", "LANG", "LC_ALL", "TERM"};
  std::vector<std::pair<std::string, std::string>> entries;
  bool has_term = false;
  for (const char* name : kCopied) {
    if (auto value = environment_text_non_empty(name)) {
      entries.emplace_back(name, *value);
      // has_term turns true only when TERM itself was copied, so an unset or empty TERM still gets
      // the default below.
      has_term = has_term || std::string_view(name) == "TERM";
    }
  }
  if (!has_term) entries.emplace_back("TERM", kDefaultTerm);
  const auto path = environment_text_non_empty("PATH");
  entries.emplace_back("PATH", path ? augment_path(*path) : default_gui_path());
  return entries;
}

}  // namespace zarn
