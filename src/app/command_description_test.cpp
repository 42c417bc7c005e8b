/*
 * Checks that describe_commands merges the core's commands and the doors' commands into one object
 * sorted by name, marks each optional key with "?", gives each argument its type, and lists only
 * the door commands under "doors".
 */
#include "app/command_description.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(CommandDescription, GivesEveryArgumentItsTypeAndOptionalityAndEveryDoorCommandItsDoors) {
  const CommandSpec commands[] = {
      {"second", {{"limit", ArgType::kOptionalUint32}, {"path", ArgType::kString}}},
      {"first", {{"names", ArgType::kStringList}, {"value", ArgType::kJson}}},
      {"third", {}},
  };
  const DoorCommands doors[] = {
      {"both", {{"store.get", {{"key", ArgType::kString}}}}},
      {"window", {{"window.close", {}}}},
  };
  const std::string_view events[] = {"agent-output"};
  // "second" comes out as "limit?": "number | null" because kOptionalUint32 may be absent.
  // "third", which has no arguments, still appears as an empty object, and no core command gets an
  // entry in "doors".
  EXPECT_EQ(describe_commands(commands, doors, events).dump(),
            R"({"commands":{"first":{"names":"string[]","value":"unknown"},)"
            R"("second":{"limit?":"number | null","path":"string"},"store.get":{"key":"string"},)"
            R"("third":{},"window.close":{}},)"
            R"("doors":{"store.get":"both","window.close":"window"},)"
            R"("events":["agent-output"]})");
}

}  // namespace
}  // namespace zarn
