/*
 * Runs validate_card_id over a table of ids and the verdict each should get; the 64- and
 * 65-character cases pin the length limit between them, and the id built with an explicit length
 * of three keeps its NUL byte.
 */
#include "util/card_id.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(CardId, AcceptsOnlyLettersDigitsUnderscoreAndHyphen) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"card_1", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"..", false},
      {"../escape", false},
      {"a/b", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
      {"-rf", true},  // never reaches a command line unquoted, so a leading hyphen is harmless
  };
  for (const auto& c : cases) {
    const Status status = validate_card_id(c.id);
    EXPECT_EQ(status.ok(), c.valid) << "id: " << c.id;
    if (!status.ok()) {
      // Every rejection carries this one message, whatever its cause.
      EXPECT_EQ(status.error(), "Invalid card id.");
    }
  }
}

}  // namespace
}  // namespace zarn
