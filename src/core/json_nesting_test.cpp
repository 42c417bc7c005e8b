#include "core/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

std::string nested(size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonNesting, CountsOnlyStructureOutsideStrings) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"", true},
      {"{}", true},
      {nested(128), true},
      {nested(129), false},
      {"{\"a\":" + nested(127) + "}", true},
      {"{\"a\":" + nested(128) + "}", false},
      {std::string(100000, '['), false},
      {std::string(100000, '{'), false},
      // Brackets inside strings, escaped quotes included, are text, not structure.
      {"[\"" + std::string(1000, '[') + "\"]", true},
      {"[\"\\\"" + std::string(1000, '[') + "\"]", true},
      {"[\"\\\\\"" + std::string(200, '[') + "]", false},
      // Closing brackets never take the depth below zero, so they cannot buy extra levels.
      {std::string(1000, ']') + nested(129), false},
      {nested(100) + nested(100) + nested(128, '{', '}'), true},
  };
  for (const auto& c : cases) {
    const Status checked = check_json_nesting(c.text);
    EXPECT_EQ(checked.ok(), c.accepted) << c.text.substr(0, 40);
    if (!checked) {
      EXPECT_EQ(checked.error(), "Invalid message: nested too deeply");
    }
  }
}

}  // namespace
}  // namespace zarn
