// The commands of the card's terminal: opening a shell in it (asynchronous), and the synchronous
// ones that drive the session: keystrokes, resizing, closing, the kept output and liveness. All
// take the registry.
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> pty_commands();

}  // namespace zarn
