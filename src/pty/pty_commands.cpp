/*
 * Maps each card-terminal command name to its argument schema, run mode and handler. Each handler
 * reads its typed arguments and forwards them to the registry, or to spawn_card_pty_shell for a
 * new shell, turning the outcome into a JSON answer. Starting a shell runs asynchronously; the
 * others run synchronously.
 */
#include "pty/pty_commands.h"

#include "pty/card_shell.h"
#include "pty/registry.h"

namespace zarn {
namespace {

// The card-id argument that every command here takes.
const ArgSpec kCardId{"cardId", ArgType::kString};

Result<Json> write_card_pty(CommandContext& context, const CommandArgs& args) {
  return to_answer(context.registry->write(args.string("cardId"), args.string("data")));
}

Result<Json> resize_card_pty(CommandContext& context, const CommandArgs& args) {
  return to_answer(
      context.registry->resize(args.string("cardId"), args.uint16("cols"), args.uint16("rows")));
}

// Answers null whether or not the card had a session.
Result<Json> close_card_pty(CommandContext& context, const CommandArgs& args) {
  context.registry->close(args.string("cardId"));
  return Json(nullptr);
}

// Answers JSON null when the registry has no kept output for the card, and the base64 text
// otherwise.
Result<Json> get_card_pty_buffer(CommandContext& context, const CommandArgs& args) {
  auto buffer = context.registry->get_buffer_base64(args.string("cardId"));
  if (!buffer) return Json(nullptr);
  return Json(std::move(*buffer));
}

Result<Json> is_card_pty_alive(CommandContext& context, const CommandArgs& args) {
  return Json(context.registry->is_alive(args.string("cardId")));
}

// Starts a shell for the card in the given cwd through the registry; a failure to start comes back
// as the error.
Result<Json> spawn_card_pty_shell_command(CommandContext& context, const CommandArgs& args) {
  return to_answer(
      spawn_card_pty_shell(*context.registry, args.string("cardId"), args.string("cwd")));
}

}  // namespace

std::vector<CommandSpec> pty_commands() {
  return {
      {"spawn_card_pty_shell",
       {kCardId, {"cwd", ArgType::kString}},
       RunMode::kAsync,
       true,
       spawn_card_pty_shell_command},
      {"write_card_pty",
       {kCardId, {"data", ArgType::kString}},
       RunMode::kSync,
       true,
       write_card_pty},
      {"resize_card_pty",
       {kCardId, {"cols", ArgType::kUint16}, {"rows", ArgType::kUint16}},
       RunMode::kSync,
       true,
       resize_card_pty},
      {"close_card_pty", {kCardId}, RunMode::kSync, true, close_card_pty},
      {"get_card_pty_buffer", {kCardId}, RunMode::kSync, true, get_card_pty_buffer},
      {"is_card_pty_alive", {kCardId}, RunMode::kSync, true, is_card_pty_alive},
  };
}

}  // namespace zarn
