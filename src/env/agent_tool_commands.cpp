/*
 * Builds the two command specs that expose detect_installed_clis and list_opencode_models to the
 * dispatcher, both run asynchronously; the first reads a string-list argument named binaries, the
 * second takes none.
 */
#include "env/agent_tool_commands.h"

#include "env/agent_tools.h"

namespace zarn {

std::vector<CommandSpec> agent_tool_commands() {
  return {
      {"detect_installed_clis",
       {{"binaries", ArgType::kStringList}},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return Result<Json>(Json(detect_installed_clis(args.string_list("binaries"))));
       }},
      {"list_opencode_models",
       {},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs&) { return to_answer(list_opencode_models()); }},
  };
}

}  // namespace zarn
