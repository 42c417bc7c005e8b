// Prompt files: the prompt of one agent run, written for the shell that starts the agent to read
// ("$(cat '<file>')" or "< '<file>'"), so that the prompt never stands on a command line.
//
// Prompts may hold secrets and decide what an agent does, so no other local user may read, plant
// or swap one. Each process keeps its prompt files in a folder of its own, "prompts-<random>",
// inside Zarn's private folder (util/private_folder.h), and holds that folder locked (flock) for
// as long as it runs. A prompt file is created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW), mode
// 0600, under a name nobody can guess ("zarn-prompt-<card id>-<32 random hex digits>.txt"):
// nothing placed there beforehand is ever opened, read or written through.
//
// A headless run deletes its file when the agent has ended; an interactive one leaves it for the
// shell, and the card's next prompt file replaces it. What a process leaves behind (it was killed,
// say) is removed by remove_leftover_prompt_files at the next start of any Zarn process: a prompt
// folder whose lock is free belongs to a process that has ended.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace zarn {

// Writes the prompt, byte for byte, to a new prompt file of the card and answers its path. The
// card's previous prompt file of this process, if any, is deleted. Fails with the private
// folder's refusal or the operating system's description of the failure; a file that could not be
// written completely is removed again.
Result<std::string> write_prompt_file(std::string_view card_id, std::string_view prompt);

// Deletes the prompt folders (and the files in them) of Zarn processes that have ended. Those of
// running processes, this one included, stay. Best-effort: failures are ignored.
void remove_leftover_prompt_files();

}  // namespace zarn
