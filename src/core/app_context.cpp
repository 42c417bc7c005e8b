/*
 * Owns the dispatcher over the command table, removes leftover prompt files on construction, and
 * shuts the registry down on shutdown() or destruction.
 */
#include "core/app_context.h"

#include "agent/prompt_files.h"
#include "core/command_table.h"

namespace zarn {

AppContext::AppContext()
    : dispatcher_(std::make_unique<Dispatcher>(command_table(), events_, &registry_)) {
  remove_leftover_prompt_files();
}

AppContext::~AppContext() {
  shutdown();
}

void AppContext::shutdown() {
  registry_.shutdown();
}

}  // namespace zarn
