/*
 * Builds the process-wide context: the core's commands followed by the door's form the table
 * handed to the dispatcher. Construction then clears process trees and prompt files left by
 * earlier processes. Shutdown stops run-end recording, then the keychain wait, then the registry.
 */
#include "app/app_context.h"

#include "agent/prompt_files.h"
#include "app/command_table.h"
#include "files/secrets.h"
#include "pty/tree_record.h"

namespace zarn {

namespace {

std::vector<CommandSpec> with_core_table(std::vector<CommandSpec> door_commands) {
  const auto core = command_table();
  std::vector<CommandSpec> all(core.begin(), core.end());
  for (auto& command : door_commands) all.push_back(std::move(command));
  return all;
}

}  // namespace

AppContext::AppContext(std::vector<CommandSpec> door_commands)
    : commands_(with_core_table(std::move(door_commands))),
      dispatcher_(
          std::make_unique<Dispatcher>(commands_, events_, &registry_, &runs_, &ready_pool_)) {
  end_trees_left_behind();
  remove_leftover_prompt_files();
}

AppContext::~AppContext() {
  shutdown();
}

void AppContext::shutdown() {
  runs_.stop_recording_ends();
  stop_waiting_for_keychain();
  registry_.shutdown();
}

}  // namespace zarn
