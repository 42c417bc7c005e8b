/*
 * Encodes by packing three input bytes into a 24-bit group and writing four 6-bit alphabet
 * characters, padding a last partial group with "=". Decodes by gathering 6 bits per alphabet
 * character and emitting a byte whenever 8 are available.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace zarn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void append_base64(std::string_view bytes, std::string& out) {
  const size_t start = out.size();
  // The output is rounded up to whole groups of four characters: 4 input bytes give (4+2)/3*4 = 8
  // characters.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* write = out.data() + start;
  const auto* read = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t remaining = bytes.size();
  for (; remaining >= 3; remaining -= 3, read += 3) {
    const uint32_t group = (uint32_t(read[0]) << 16) | (uint32_t(read[1]) << 8) | read[2];
    *write++ = kAlphabet[(group >> 18) & 63];
    *write++ = kAlphabet[(group >> 12) & 63];
    *write++ = kAlphabet[(group >> 6) & 63];
    *write++ = kAlphabet[group & 63];
  }
  if (remaining > 0) {
    // Missing bytes count as zero: "f" (0x66) gives the group 0x660000, which is written as "Zg"
    // followed by "==".
    const uint32_t group =
        (uint32_t(read[0]) << 16) | (remaining == 2 ? uint32_t(read[1]) << 8 : 0);
    *write++ = kAlphabet[(group >> 18) & 63];
    *write++ = kAlphabet[(group >> 12) & 63];
    *write++ = remaining == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    *write++ = '=';
  }
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  append_base64(bytes, out);
  return out;
}

std::string decode_base64(std::string_view text) {
  static const auto kValues = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    // The bound i+1 < sizeof skips the string literal's terminating NUL.
    for (size_t i = 0; i + 1 < sizeof kAlphabet; ++i) {
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    return values;
  }();
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = kValues[static_cast<unsigned char>(c)];
    // Skipping "=" and other characters means unpadded text decodes the same as padded text.
    if (value < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    // Fewer than 8 bits left at the end are padding and are dropped. For example, "Zg" gives 12
    // bits: one byte, 0x66, and 4 dropped bits.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace zarn
