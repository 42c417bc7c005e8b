// The card's terminal as a plain login shell, for working in the card's folder by hand.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

class PtyRegistry;

// The login shell ("-l") in `cwd` as the card's terminal session; nothing happens when the card
// already has one.
Status spawn_card_pty_shell(PtyRegistry& registry, const std::string& card_id,
                            const std::string& cwd);

}  // namespace zarn
