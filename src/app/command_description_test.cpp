#include "app/command_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/command_table.h"
#include "core/events.h"
#include "support/test_support.h"

namespace zarn {
namespace {

constexpr const char* kPageCopy = ZARN_REPOSITORY_DIR "/ui/src/bridge/coreTable.ts";
constexpr std::string_view kCopyStart = "export const coreTable = ";
constexpr std::string_view kCopyEnd = " as const;";

// The JSON the page's copy holds, or null when the file is not of the generated form.
Json page_copy() {
  std::ifstream file(kPageCopy);
  std::stringstream text;
  text << file.rdbuf();
  const std::string copy = text.str();
  const auto start = copy.find(kCopyStart);
  const auto end = copy.rfind(kCopyEnd);
  if (start == std::string::npos || end == std::string::npos || end < start) return nullptr;
  const auto json_start = start + kCopyStart.size();
  return Json::parse(copy.substr(json_start, end - json_start), nullptr, false);
}

TEST(CommandDescription, GivesEveryArgumentItsTypeAndOptionality) {
  const CommandSpec commands[] = {
      {"second", {{"limit", ArgType::kOptionalUint32}, {"path", ArgType::kString}}},
      {"first", {{"names", ArgType::kStringList}, {"value", ArgType::kJson}}},
      {"third", {}},
  };
  const std::string_view events[] = {"agent-output"};
  EXPECT_EQ(describe_commands(commands, events).dump(),
            R"({"commands":{"first":{"names":"string[]","value":"unknown"},)"
            R"("second":{"limit?":"number | null","path":"string"},"third":{}},)"
            R"("events":["agent-output"]})");
}

// A command or argument renamed in the core must reach the page's copy, against which the page's
// own table is checked when it compiles.
TEST(CommandDescription, ThePagesCopyIsWhatZarnCallDescribePrints) {
  const auto printed = testing::run_zarn({"call", "--describe"});
  ASSERT_EQ(printed.exit_code, 0) << printed.standard_error;
  const Json described = Json::parse(printed.standard_output, nullptr, false);
  EXPECT_EQ(described, describe_commands(command_table(), kCoreEvents));
  EXPECT_EQ(page_copy(), described)
      << "ui/src/bridge/coreTable.ts is out of date: run scripts/describe-core";
}

}  // namespace
}  // namespace zarn
