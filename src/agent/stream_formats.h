// Which agent tools can report their run as a JSON event stream, how a headless run asks for it,
// and which reader understands it. One row per tool; a tool without a row runs as it is and its
// plain text is read as printed.
#pragma once

#include <string>
#include <string_view>

#include "agent/stream_readers.h"

namespace zarn {

struct StreamFormat {
  std::string_view binary;
  // The word that must follow the program for the flags to apply ("exec"), or empty.
  std::string_view subcommand;
  // Inserted right after the program (and its subcommand).
  std::string_view flags;
  // A flag whose presence means the command already chose an output form; nothing is added then.
  std::string_view chosen_already;
  EventReader reader;
};

// The row of `binary`, or nothing.
const StreamFormat* find_stream_format(std::string_view binary);

// The command with the format's flags inserted after its program word, which is `program` or the
// format's binary, and after the subcommand when the format names one. Unchanged when the command
// starts otherwise or already carries `chosen_already`.
std::string add_stream_flags(std::string_view command, std::string_view program,
                             const StreamFormat& format);

}  // namespace zarn
