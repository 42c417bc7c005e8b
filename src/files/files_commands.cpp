/*
 * Builds the table of commands for listing folders, reading and writing JSON files and managing
 * keychain secrets. Each entry names a command, declares its arguments by name and type, picks a
 * run mode and supplies a handler that reads those arguments by name and passes the Result of the
 * matching files function to to_answer.
 */
#include "files/files_commands.h"

#include "files/directory_listing.h"
#include "files/json_files.h"
#include "files/secrets.h"

namespace zarn {
namespace {

// Shared by several commands, so each handler must ask for exactly the name path or key.
const ArgSpec kPath{"path", ArgType::kString};
const ArgSpec kKey{"key", ArgType::kString};

}  // namespace

std::vector<CommandSpec> files_commands() {
  return {
      {"list_directory",
       {kPath},
       RunMode::kSync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(list_directory(args.string("path")));
       }},
      {"read_text_file",
       {kPath},
       RunMode::kSync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(read_text_file(args.string("path")));
       }},
      {"write_text_file",
       {kPath, {"contents", ArgType::kString}},
       RunMode::kSync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(write_text_file(args.string("path"), args.string("contents")));
       }},
      {"secret_get",
       {kKey},
       RunMode::kKeychain,
       false,
       [](CommandContext&, const CommandArgs& args) {
         // No limit is passed, so each secret call waits at most kKeychainTimeLimit, ten seconds.
         return to_answer(secret_get(args.string("key")));
       }},
      {"secret_set",
       {kKey, {"value", ArgType::kString}},
       RunMode::kKeychain,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(secret_set(args.string("key"), args.string("value")));
       }},
      {"secret_delete",
       {kKey},
       RunMode::kKeychain,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(secret_delete(args.string("key")));
       }},
  };
}

}  // namespace zarn
