// Turning raw terminal output into the plain lines an agent log shows.
//
// strip_ansi removes carriage returns and terminal control sequences:
//  - ESC "[" ... up to and including the first character in "@".."~" (a control sequence);
//  - ESC "]" ... up to and including the first BEL or ESC (an operating-system command);
//  - ESC ESC: both go, the next character is ordinary text;
//  - ESC and any other character: only the ESC goes; ESC at the very end goes.
// An unterminated sequence swallows the rest of the text. Everything else is copied unchanged.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

std::string strip_ansi(std::string_view text);

// The same, written into `out` (replacing what it held), so a caller can reuse one buffer.
void strip_ansi_into(std::string_view text, std::string& out);

// True when the line, trimmed of white space, starts with "{" and ends with "}": a JSON event
// that a streaming agent printed, which the log leaves out.
bool is_json_object_line(std::string_view line);

}  // namespace zarn
