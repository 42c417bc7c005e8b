/*
 * Wraps getenv so that a value which is not valid UTF-8 reads as unset, with a variant that also
 * treats an empty value as unset.
 */
#include "util/environment.h"

#include <cstdlib>

#include "util/text.h"

namespace zarn {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> environment_text_non_empty(const char* name) {
  auto value = environment_text(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace zarn
