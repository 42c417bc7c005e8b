/*
 * Describes every command for callers. It merges the core table with each door's commands, sorts
 * them by name, and writes each command's arguments as TypeScript type text. A trailing "?" marks
 * keys that may be absent. It also maps each door command to its doors and lists the event names.
 */
#include "app/command_description.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn {
namespace {

// The TypeScript type of each argument type; whether the key may be left out is the decoder's.
struct TypeText {
  ArgType type;
  std::string_view text;
};

constexpr TypeText kTypeTexts[] = {
    {ArgType::kString, "string"},
    {ArgType::kBoolean, "boolean"},
    {ArgType::kStringList, "string[]"},
    {ArgType::kInt64, "number"},
    {ArgType::kUint16, "number"},
    {ArgType::kOptionalUint32, "number | null"},
    {ArgType::kOptionalInt64, "number | null"},
    {ArgType::kOptionalBoolean, "boolean | null"},
    {ArgType::kOptionalString, "string | null"},
    {ArgType::kOptionalStringList, "string[] | null"},
    {ArgType::kJson, "unknown"},
    {ArgType::kOptionalJson, "unknown"},
};

std::string_view text_of(ArgType type) {
  for (const auto& entry : kTypeTexts) {
    if (entry.type == type) return entry.text;
  }
  // Any ArgType without a row in kTypeTexts makes describing throw, so a new type needs a row
  // there.
  throw std::logic_error("argument type without a TypeScript type");
}

}  // namespace

Json describe_commands(std::span<const CommandSpec> table, std::span<const DoorCommands> doors,
                       std::span<const std::string_view> events) {
  std::vector<const CommandSpec*> by_name;
  for (const auto& command : table) by_name.push_back(&command);
  Json door_of = Json::object();
  for (const auto& door : doors) {
    for (const auto& command : door.commands) {
      by_name.push_back(&command);
      // A name listed by more than one door keeps the last door's list, because operator[]
      // overwrites.
      door_of[std::string(command.name)] = door.doors;
    }
  }
  // Sorting by name makes the output independent of table order; names compare byte by byte as
  // string_view.
  std::sort(by_name.begin(), by_name.end(), [](const CommandSpec* left, const CommandSpec* right) {
    return left->name < right->name;
  });
  Json commands = Json::object();
  for (const CommandSpec* command : by_name) {
    Json args = Json::object();
    for (const auto& arg : command->args) {
      // For example, a kStringList key "files" that may_be_absent accepts appears as "files?":
      // "string[]".
      args[std::string(arg.key) + (may_be_absent(arg.type) ? "?" : "")] = text_of(arg.type);
    }
    commands[std::string(command->name)] = std::move(args);
  }
  Json names = Json::array();
  for (const auto event : events) names.push_back(event);
  return Json{{"commands", std::move(commands)},
              {"doors", std::move(door_of)},
              {"events", std::move(names)}};
}

}  // namespace zarn
