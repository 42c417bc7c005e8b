#include "app/command_description.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn {
namespace {

struct TypeText {
  ArgType type;
  std::string_view text;
  bool optional;
};

constexpr TypeText kTypeTexts[] = {
    {ArgType::kString, "string", false},
    {ArgType::kBoolean, "boolean", false},
    {ArgType::kStringList, "string[]", false},
    {ArgType::kInt64, "number", false},
    {ArgType::kUint16, "number", false},
    {ArgType::kOptionalUint32, "number | null", true},
    {ArgType::kOptionalInt64, "number | null", true},
    {ArgType::kOptionalBoolean, "boolean | null", true},
    {ArgType::kOptionalString, "string | null", true},
    {ArgType::kOptionalStringList, "string[] | null", true},
    {ArgType::kJson, "unknown", false},
    {ArgType::kOptionalJson, "unknown", true},
};

const TypeText& text_of(ArgType type) {
  for (const auto& entry : kTypeTexts) {
    if (entry.type == type) return entry;
  }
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
      door_of[std::string(command.name)] = door.doors;
    }
  }
  std::sort(by_name.begin(), by_name.end(), [](const CommandSpec* left, const CommandSpec* right) {
    return left->name < right->name;
  });
  Json commands = Json::object();
  for (const CommandSpec* command : by_name) {
    Json args = Json::object();
    for (const auto& arg : command->args) {
      const TypeText& type = text_of(arg.type);
      args[std::string(arg.key) + (type.optional ? "?" : "")] = type.text;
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
