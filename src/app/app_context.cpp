#include "app/app_context.h"

#include "agent/prompt_files.h"
#include "app/command_table.h"
#include "pty/tree_record.h"

namespace zarn {

AppContext::AppContext()
    : dispatcher_(std::make_unique<Dispatcher>(command_table(), events_, &registry_, &runs_,
                                               &ready_pool_)) {
  end_trees_left_behind();
  remove_leftover_prompt_files();
}

AppContext::~AppContext() {
  shutdown();
}

void AppContext::shutdown() {
  runs_.stop_recording_ends();
  registry_.shutdown();
}

}  // namespace zarn
