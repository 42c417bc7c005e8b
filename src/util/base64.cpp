#include "util/base64.h"

#include <cstdint>

namespace zarn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void append_base64(std::string_view bytes, std::string& out) {
  const size_t start = out.size();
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

}  // namespace zarn
