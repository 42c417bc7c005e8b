// Quoting a value as one literal word for a POSIX shell: the value is enclosed in single quotes
// and each single quote inside it is written as '"'"' (close, a double-quoted quote, reopen). No
// character of the value is interpreted by the shell.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

std::string quote_shell_word(std::string_view value);

}  // namespace zarn
