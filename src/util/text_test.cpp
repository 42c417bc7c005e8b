#include "util/text.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain ascii\n", "plain ascii\n"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC3", R},      // truncated at the end
      {"\xE2\x9C", R},  // one replacement for the truncated prefix
      {"\xE2\x9C"
       "x",
       R + "x"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
      {"\xED\xA0\x80", R + R + R},          // surrogates: the second byte is out of range
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\x80", R + R},                  // lone continuation bytes
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << "input: " << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << "input: " << c.input;
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  /tmp/a b  ", "/tmp/a b"},
      {"\t\r\nx\n", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},  // no-break space and ideographic space
      {"\xE2\x80\x83"
       "caf\xC3\xA9",
       "caf\xC3\xA9"},
      {"x\xFF", "x\xFF"},  // invalid bytes are not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << "input: " << c.input;
}

TEST(Split, KeepsEmptyPieces) {
  EXPECT_EQ(split("a::b:", ':'), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(split("", ':'), (std::vector<std::string>{""}));
  EXPECT_EQ(join({"a", "", "b"}, ":"), "a::b");
}

}  // namespace
}  // namespace zarn
