/*
 * Opens a card's plain shell as an interactive registry session with no command.
 */
#include "pty/card_shell.h"

#include "pty/registry.h"

namespace zarn {

Status spawn_card_pty_shell(PtyRegistry& registry, const std::string& card_id,
                            const std::string& cwd) {
  return registry.spawn_interactive(card_id, cwd, std::nullopt);
}

}  // namespace zarn
