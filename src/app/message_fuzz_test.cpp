// A bounded randomized test of what every door does with a message before any command runs: the
// nesting check on the raw text, the JSON parse, the {id, cmd, args} shape, and the dispatcher's
// argument decoding against every command of the table. It starts from valid calls of every
// command and mutates them (bytes, JSON tokens, runs of brackets, values of the wrong type) for a
// fixed time with a fixed seed, so a failure can be replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <random>
#include <regex>
#include <vector>

#include "app/command_table.h"
#include "core/command.h"
#include "core/json_nesting.h"

namespace zarn {
namespace {

// This is a wall-clock budget, so the number of messages depends on how fast the machine is. Only
// the sequence of messages is fixed by the seed.
constexpr auto kBudget = std::chrono::seconds(5);
// The one Mutator is seeded with this, so every run generates the same sequence of messages.
constexpr uint32_t kSeed = 20261216;

// The depth of a parsed value, measured without recursion (the value may be very deep).
size_t depth_of(const Json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const Json*, size_t>> pending = {{&root, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    // Scalars add no level: {"a":1} has depth 1, [[]] has depth 2, and a bare scalar has depth 0.
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// Each ArgType gets a value that convert accepts, so an unchanged call decodes. kOptionalBoolean
// gets null, which covers the absent path.
Json valid_value(ArgType type) {
  switch (type) {
    case ArgType::kString:
      return "/tmp/x";
    case ArgType::kBoolean:
      return true;
    case ArgType::kStringList:
      return Json::array({"a", "b"});
    case ArgType::kInt64:
      return -5;
    case ArgType::kUint16:
      return 80;
    case ArgType::kOptionalUint32:
      return 7;
    case ArgType::kOptionalBoolean:
      return nullptr;
    case ArgType::kOptionalInt64:
      return 1765929600000;
    case ArgType::kOptionalString:
      return "npm ci";
    case ArgType::kOptionalStringList:
      return Json::array({".env"});
    case ArgType::kJson:
    case ArgType::kOptionalJson:
      return Json::object({{"cards", Json::array()}});
  }
  return nullptr;
}

// Fragments that mutate inserts: structural characters, escapes, numbers of many sizes and forms,
// single raw bytes, runs of brackets, and the message's own keys.
const std::vector<std::string> kTokens = {"[",
                                          "]",
                                          "{",
                                          "}",
                                          "\"",
                                          "\\",
                                          ",",
                                          ":",
                                          "0",
                                          "-1",
                                          "1.5",
                                          "1e400",
                                          "true",
                                          "null",
                                          "65536",
                                          "4294967296",
                                          "\"\"",
                                          "\\u0",
                                          "\\\"",
                                          "\xff",
                                          "\xc3",
                                          "18446744073709551616",
                                          "-9223372036854775809",
                                          "[[[[",
                                          "]]]]",
                                          "{\"a\":",
                                          "\"args\":",
                                          "\"cmd\":",
                                          "\"id\":"};

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_(seed) {}

  // Uniform in [0, bound). Bound must be at least 1, because bound - 1 wraps for 0. Every caller
  // here passes a non-empty size or a constant.
  size_t below(size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound - 1)(random_);
  }

  // Picks one of eight kinds uniformly, so every JSON kind appears, along with values the integer
  // decoders must refuse.
  Json random_value() {
    switch (below(8)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 1;
      case 2:
        // random_() lies in [0, 2^32), so subtracting 2^31 spans the signed 32-bit range.
        return static_cast<int64_t>(random_()) - (1LL << 31);
      case 3:
        return std::numeric_limits<uint64_t>::max() - below(3);
      case 4:
        // Even draws give whole numbers stored as floats (4 gives 2.0). integer_in_range still
        // refuses them, because they are neither unsigned nor integer JSON.
        return 0.5 * static_cast<double>(below(100));
      case 5:
        return std::string(below(20), 'k');
      case 6:
        return Json::array({"a", below(2) == 1 ? Json(1) : Json("b")});
      default:
        return Json::object({{"k", "v"}});
    }
  }

  // A valid call, then one structured change to its arguments, sometimes none.
  Json structured_call(const CommandSpec& command) {
    Json args = Json::object();
    for (const auto& arg : command.args) args[std::string(arg.key)] = valid_value(arg.type);
    // In two calls out of three, one declared argument is changed: one time in four it is removed,
    // otherwise it gets a random value.
    if (!command.args.empty() && below(3) != 0) {
      const auto& arg = command.args[below(command.args.size())];
      if (below(4) == 0) {
        args.erase(std::string(arg.key));
      } else {
        args[std::string(arg.key)] = random_value();
      }
    }
    Json call = Json::object();
    call["id"] = below(1000);
    call["cmd"] = std::string(command.name);
    // One call in ten replaces the whole args object with a random value, which is often not an
    // object at all.
    call["args"] = below(10) == 0 ? random_value() : args;
    return call;
  }

  // Applies one to four edits at random positions. at may equal the text's size, which makes the
  // edit an append.
  std::string mutate(std::string text) {
    const size_t rounds = 1 + below(4);
    for (size_t round = 0; round < rounds; ++round) {
      const size_t at = text.empty() ? 0 : below(text.size() + 1);
      switch (below(6)) {
        case 0:
          if (!text.empty() && at < text.size()) text[at] = static_cast<char>(below(256));
          break;
        case 1:
          text.insert(at, kTokens[below(kTokens.size())]);
          break;
        case 2:
          if (at < text.size()) text.erase(at, 1 + below(std::min<size_t>(8, text.size() - at)));
          break;
        case 3: {
          // Inserts a long run of one bracket kind and closes it half the time, so some deep texts
          // still parse and reach the depth comparison.
          const size_t levels = 100 + below(60);
          const char open = below(2) == 0 ? '[' : '{';
          text.insert(at, std::string(levels, open));
          if (below(2) == 0) text.insert(at + levels, std::string(levels, open == '[' ? ']' : '}'));
          break;
        }
        case 4:
          if (at < text.size()) text.insert(at, text.substr(at, 1 + below(16)));
          break;
        default:
          text.insert(at, std::string(1 + below(3), '\\'));
          break;
      }
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

// Every refusal decode_arguments makes must match this pattern: the invalid_argument form, with a
// reason built from the TypeRule descriptions and kind_of's kinds. "any value" is missing because
// the JSON types never refuse.
const std::regex kArgumentError(
    "Invalid argument `[A-Za-z]+` for command `[a-z_]+`: (missing required key|expected "
    "(a string|a boolean|a list of strings|a signed 64-bit integer|an unsigned 16-bit integer|an "
    "unsigned 32-bit integer or null|a boolean or null|a signed 64-bit integer or null|a string or "
    "null|a list of strings or null), got (a number with a fraction|an integer "
    "out of range|a number|a string|a boolean|null|a list with an item that is not a string|a "
    "list|an object))");

TEST(MessageFuzz, DoorsDecodeEveryMutationWithoutCrashOrLeak) {
  const auto table = command_table();
  ASSERT_FALSE(table.empty());
  Mutator mutator(kSeed);
  size_t runs = 0, parsed = 0, too_deep = 0, decoded = 0, refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  while (std::chrono::steady_clock::now() < deadline) {
    const CommandSpec& command = table[mutator.below(table.size())];
    const Json call = mutator.structured_call(command);
    std::string text = call.dump();
    // Half the messages stay as valid JSON text, so decoding and refusal of wrong values are
    // reached often. The other half are mutated text.
    if (mutator.below(2) == 0) text = mutator.mutate(std::move(text));
    ++runs;

    const Status nesting = check_json_nesting(text);
    // The parser itself does not recurse, so the check can be compared with what it builds.
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_discarded()) {
      // The check on the raw text and the parsed tree must agree: the check refuses exactly when
      // the depth exceeds kMaxJsonNesting.
      ASSERT_EQ(nesting.ok(), depth_of(message) <= kMaxJsonNesting) << text.substr(0, 300);
    }
    // Too deep: the only allowed outcome is this fixed message, and nothing further is tried on
    // the text.
    if (!nesting) {
      ++too_deep;
      ASSERT_EQ(nesting.error(), kNestedTooDeeplyMessage);
      continue;
    }
    if (message.is_discarded()) continue;
    ++parsed;
    // What the doors do with an accepted message: copy it, print it, decode its arguments.
    const Json copy = message;
    ASSERT_FALSE(copy.dump(-1, ' ', false, Json::error_handler_t::replace).empty());
    // Only an object with a string cmd reaches decoding. When args is missing it decodes as an
    // empty object, so required keys report as missing.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) continue;
    const Json arguments = message.value("args", Json::object());
    // Scans the whole table, so an unknown name decodes nothing and a name listed twice is decoded
    // once for each entry.
    for (const auto& candidate : table) {
      if (candidate.name != message["cmd"].get<std::string>()) continue;
      auto result = decode_arguments(candidate, arguments);
      if (result) {
        ++decoded;
      } else {
        ++refused;
        ASSERT_TRUE(std::regex_match(result.error(), kArgumentError)) << result.error();
      }
    }
  }
  std::cout << "message fuzz: " << runs << " messages, " << parsed << " parsed, " << too_deep
            << " too deep, " << decoded << " decoded, " << refused << " refused\n";
  // All three outcomes must have occurred within the budget. Otherwise the mutations no longer
  // exercise the depth limit, success or refusal.
  EXPECT_GT(too_deep, 0u);
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace zarn
