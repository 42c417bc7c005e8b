/*
 * Sets the three variables case by case and checks the path data_directory derives from them.
 */
#include "util/data_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::ScopedEnv;

TEST(DataDirectory, FollowsTheEnvironmentInOrder) {
  struct Case {
    std::optional<std::string> zarn_data_dir, xdg_data_home, home;
    std::string expected;
  };
  // The third case shows both fall-throughs: an empty ZARN_DATA_DIR counts as unset and a relative
  // XDG_DATA_HOME is ignored, so HOME decides.
  const std::vector<Case> cases = {
      {"/srv/zarn", "/xdg", "/home/ann", "/srv/zarn"},
      {std::nullopt, "/xdg", "/home/ann", "/xdg/zarn"},
      {"", "relative/xdg", "/home/ann", "/home/ann/.local/share/zarn"},
      {std::nullopt, std::nullopt, "/home/ann", "/home/ann/.local/share/zarn"},
  };
  for (const auto& item : cases) {
    ScopedEnv zarn("ZARN_DATA_DIR", item.zarn_data_dir);
    ScopedEnv xdg("XDG_DATA_HOME", item.xdg_data_home);
    ScopedEnv home("HOME", item.home);
    auto directory = data_directory();
    // The error message is printed when a case unexpectedly fails.
    ASSERT_TRUE(directory) << directory.error();
    EXPECT_EQ(directory->string(), item.expected);
  }
}

}  // namespace
}  // namespace zarn
