/*
 * Accepts only a non-empty id of at most 64 ASCII letters, digits, "_" or "-", checking the length
 * before the characters.
 */
#include "util/card_id.h"

namespace zarn {

Status validate_card_id(std::string_view card_id) {
  constexpr size_t kMaximumLength = 64;
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  // An empty id and a 65-character id fail with the same message as a bad character.
  if (card_id.empty() || card_id.size() > kMaximumLength) {
    return Error{std::string(kInvalidCardIdMessage)};
  }
  for (char c : card_id) {
    if (!allowed(c)) return Error{std::string(kInvalidCardIdMessage)};
  }
  return {};
}

}  // namespace zarn
