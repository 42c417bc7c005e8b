/*
 * Checks and converts a call's JSON arguments into typed values before any handler runs.
 * decode_arguments walks the command's ArgSpecs in order and looks up each type's rule, which says
 * whether the value may be absent and how to describe it. convert then produces the typed
 * CommandArgs::Value or nothing. The first failure becomes an invalid_argument message naming the
 * expected type and the kind of value received. CommandArgs keeps the results as key-value pairs,
 * which the typed accessors read back through get.
 */
#include "core/command.h"

#include <limits>
#include <stdexcept>

namespace zarn {
namespace {

// One row per ArgType: how a message names the expected type, plus two flags that shape decoding
// and the "got" part of a refusal.
struct TypeRule {
  ArgType type;
  std::string_view description;
  bool optional;  // null and a missing key mean "absent"
  bool numeric;   // an integer of the wrong size is "out of range" rather than a wrong kind
};

// rule_for finds rows by a linear scan, so row order need not follow the enum. An ArgType without
// a row makes rule_for throw.
constexpr TypeRule kTypeRules[] = {
    {ArgType::kString, "a string", false, false},
    {ArgType::kBoolean, "a boolean", false, false},
    {ArgType::kStringList, "a list of strings", false, false},
    {ArgType::kInt64, "a signed 64-bit integer", false, true},
    {ArgType::kUint16, "an unsigned 16-bit integer", false, true},
    {ArgType::kOptionalUint32, "an unsigned 32-bit integer or null", true, true},
    {ArgType::kOptionalBoolean, "a boolean or null", true, false},
    {ArgType::kOptionalInt64, "a signed 64-bit integer or null", true, true},
    {ArgType::kOptionalString, "a string or null", true, false},
    {ArgType::kOptionalStringList, "a list of strings or null", true, false},
    {ArgType::kJson, "any value", false, false},
    {ArgType::kOptionalJson, "any value", true, false},
};

// What a rejected value is, never what it says: neither its text nor its digits (a secret or an
// account number, say) may land in a message.
std::string_view kind_of(const Json& value, const TypeRule& expected) {
  // Floats are tested before the general number check, so 1.5 reads as a fraction even where an
  // integer is expected.
  if (value.is_number_float()) return "a number with a fraction";
  // A whole number fails a numeric rule only through its size or sign: 70000 or -1 for kUint16
  // both give "an integer out of range". For a string rule, 5 gives "a number".
  if (value.is_number()) return expected.numeric ? "an integer out of range" : "a number";
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "a boolean";
  if (value.is_null()) return "null";
  // An array fails a list rule only when some item is not a string, for example ["a", 1], because
  // string_items accepts any array whose items are all strings.
  if (value.is_array()) {
    const bool list_expected =
        expected.type == ArgType::kStringList || expected.type == ArgType::kOptionalStringList;
    return list_expected ? "a list with an item that is not a string" : "a list";
  }
  return "an object";
}

const TypeRule& rule_for(ArgType type) {
  for (const auto& rule : kTypeRules) {
    if (rule.type == type) return rule;
  }
  throw std::logic_error("argument type without a rule");
}

// An integer value of the JSON within [minimum, maximum], or nothing.
template <typename Integer>
std::optional<Integer> integer_in_range(const Json& value) {
  // An unsigned JSON integer only needs the upper bound checked. For example, 65536 as uint16_t
  // exceeds 65535 and yields nothing.
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<Integer>::max())) return std::nullopt;
    return static_cast<Integer>(number);
  }
  // Signed values reach this branch. For an unsigned target a negative number fails, and an
  // int64_t target needs no check because every int64_t fits.
  if (value.is_number_integer()) {
    const auto number = value.get<int64_t>();
    if constexpr (std::is_unsigned_v<Integer>) {
      if (number < 0 || static_cast<uint64_t>(number) > std::numeric_limits<Integer>::max()) {
        return std::nullopt;
      }
    }
    return static_cast<Integer>(number);
  }
  // Floats, strings and every other kind yield nothing.
  return std::nullopt;
}

// An empty array succeeds. The first non-string item fails the whole list, so a partial list never
// reaches a handler.
std::optional<std::vector<std::string>> string_items(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::optional<CommandArgs::Value> convert(ArgType type, const Json& value) {
  switch (type) {
    case ArgType::kString:
      if (value.is_string()) return value.get<std::string>();
      return std::nullopt;
    case ArgType::kBoolean:
      if (value.is_boolean()) return value.get<bool>();
      return std::nullopt;
    case ArgType::kStringList:
      if (auto items = string_items(value)) return std::move(*items);
      return std::nullopt;
    case ArgType::kInt64:
      if (auto number = integer_in_range<int64_t>(value)) return *number;
      return std::nullopt;
    case ArgType::kUint16:
      if (auto number = integer_in_range<uint16_t>(value)) return *number;
      return std::nullopt;
    case ArgType::kOptionalUint32:
      // For optional types, null becomes an empty inner optional, which is distinct from a failed
      // conversion (the outer std::nullopt).
      if (value.is_null()) return std::optional<uint32_t>();
      if (auto number = integer_in_range<uint32_t>(value)) return std::optional<uint32_t>(*number);
      return std::nullopt;
    case ArgType::kOptionalBoolean:
      if (value.is_null()) return std::optional<bool>();
      if (value.is_boolean()) return std::optional<bool>(value.get<bool>());
      return std::nullopt;
    case ArgType::kOptionalInt64:
      if (value.is_null()) return std::optional<int64_t>();
      if (auto number = integer_in_range<int64_t>(value)) return std::optional<int64_t>(*number);
      return std::nullopt;
    case ArgType::kOptionalString:
      if (value.is_null()) return std::optional<std::string>();
      if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
      return std::nullopt;
    case ArgType::kOptionalStringList:
      if (value.is_null()) return std::optional<std::vector<std::string>>();
      if (auto items = string_items(value)) {
        return std::optional<std::vector<std::string>>(std::move(*items));
      }
      return std::nullopt;
    case ArgType::kJson:
    case ArgType::kOptionalJson:
      // Every value is accepted, null included, so these two types never fail conversion. Whether
      // the key may be missing comes from the rule's optional flag.
      return CommandArgs::Value(std::in_place_type<Json>, value);
  }
  return std::nullopt;
}

}  // namespace

// For example, ("validate_project_path", "projectPath", "missing required key") gives "Invalid
// argument `projectPath` for command `validate_project_path`: missing required key".
Error invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
  return Error{"Invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(reason)};
}

template <typename T>
const T& CommandArgs::get(std::string_view key) const {
  // Searches in decoding order, and the first entry with the key wins.
  for (const auto& [name, value] : values_) {
    if (name != key) continue;
    if (const T* typed = std::get_if<T>(&value)) return *typed;
    throw std::logic_error("argument " + std::string(key) + " read with the wrong type");
  }
  throw std::logic_error("argument " + std::string(key) + " is not declared by the command");
}

// These explicit instantiations exist because get is defined in this file and the header's
// accessors call it from other files. There is one per Value alternative, so a new alternative
// needs a line here too.
template const std::string& CommandArgs::get(std::string_view) const;
template const bool& CommandArgs::get(std::string_view) const;
template const std::vector<std::string>& CommandArgs::get(std::string_view) const;
template const int64_t& CommandArgs::get(std::string_view) const;
template const uint16_t& CommandArgs::get(std::string_view) const;
template const std::optional<uint32_t>& CommandArgs::get(std::string_view) const;
template const std::optional<bool>& CommandArgs::get(std::string_view) const;
template const std::optional<int64_t>& CommandArgs::get(std::string_view) const;
template const std::optional<std::string>& CommandArgs::get(std::string_view) const;
template const std::optional<std::vector<std::string>>& CommandArgs::get(std::string_view) const;
template const Json& CommandArgs::get(std::string_view) const;

std::vector<CommandSpec> without_handlers(std::vector<CommandSpec> commands) {
  for (auto& command : commands) {
    // Emptying both handlers drops whatever their captures hold and leaves the name, arguments and
    // mode.
    command.run = {};
    command.answer_later = {};
  }
  return commands;
}

bool may_be_absent(ArgType type) {
  return rule_for(type).optional;
}

Result<CommandArgs> decode_arguments(const CommandSpec& command, const Json& arguments) {
  CommandArgs decoded;
  for (const auto& arg : command.args) {
    const TypeRule& rule = rule_for(arg.type);
    // An arguments value that is not an object counts as having no keys, so its first required key
    // reports as missing. Keys not in the spec are never looked at.
    const bool present = arguments.is_object() && arguments.contains(arg.key);
    if (!present) {
      if (!rule.optional) return invalid_argument(command.name, arg.key, "missing required key");
      // A missing optional key decodes as if null had been sent. The dereference relies on every
      // optional type accepting null, giving an empty optional or a null Json.
      decoded.add(arg.key, *convert(arg.type, Json(nullptr)));
      continue;
    }
    const Json& value = arguments.at(arg.key);
    auto converted = convert(arg.type, value);
    // A null for a required key lands here too. For example, kString given null gives "expected a
    // string, got null".
    if (!converted) {
      return invalid_argument(command.name, arg.key,
                              "expected " + std::string(rule.description) + ", got " +
                                  std::string(kind_of(value, rule)));
    }
    decoded.add(arg.key, std::move(*converted));
  }
  return decoded;
}

}  // namespace zarn
