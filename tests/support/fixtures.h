// The fake tools under tests/fixtures/ (claude, codex, opencode, fake-agent), put where a test
// needs them: typically a temporary HOME's .local/bin, the first folder Zarn's tool lookup tries.
#pragma once

#include <string>

namespace zarn::testing {

// Copies tests/fixtures/<name> into `folder` (created if missing) as an executable named
// `installed_as` (else `name`); returns its path.
std::string install_fixture(const std::string& name, const std::string& folder,
                            const std::string& installed_as = "");

}  // namespace zarn::testing
