/*
 * Checks round trips for each remainder length, including NUL and high bytes, and that decoding
 * ignores characters outside the alphabet.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\0\xff\x80\r\n"s, "AP+ADQo="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, DecodingSkipsWhatIsNotInTheAlphabet) {
  EXPECT_EQ(decode_base64("Zm9v\r\nYmFy"), "foobar");
  // Padding is optional on input, because "=" is skipped like any other character.
  EXPECT_EQ(decode_base64("Zg=="), decode_base64("Zg"));
}

}  // namespace
}  // namespace zarn
