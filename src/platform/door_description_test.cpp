#include "platform/door_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

// A command or argument renamed in the core or a door must reach the page's copy, against which
// the page's own table is checked when it compiles.
TEST(DoorDescription, ThePagesCopyIsWhatZarnCallDescribePrints) {
  const auto printed = testing::run_zarn({"call", "--describe"});
  ASSERT_EQ(printed.exit_code, 0) << printed.standard_error;
  const Json described = Json::parse(printed.standard_output, nullptr, false);
  EXPECT_EQ(described, describe_every_command());
  EXPECT_EQ(page_copy(), described)
      << "ui/src/bridge/coreTable.ts is out of date: run scripts/describe-core";
}

TEST(DoorDescription, NamesTheDoorsOfTheStoreAndTheWindowsControls) {
  const Json described = describe_every_command();
  EXPECT_EQ(described["doors"]["store.set"], "both");
  EXPECT_EQ(described["doors"]["window.close"], "window");
  EXPECT_EQ(described["doors"]["dialog.open"], "window");
  EXPECT_FALSE(described["doors"].contains("create_worktree"));
  EXPECT_EQ(described["commands"]["dialog.message"],
            Json({{"message", "string"}, {"title?", "string | null"}, {"kind?", "string | null"}}));
}

}  // namespace
}  // namespace zarn
