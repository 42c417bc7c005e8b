/*
 * Wraps a value in single quotes, so it's becomes 'it'"'"'s'.
 */
#include "util/shell_words.h"

namespace zarn {

std::string quote_shell_word(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace zarn
