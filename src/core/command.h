// What a command is: its name, its arguments (key and type, in the order they are decoded), how
// it runs, and the handler that does the work. The table of all commands is data
// (command_table.h); argument checking happens once, here, before any handler runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "util/result.h"

namespace zarn {

class AgentRunRecords;
class ReadyWorktreePool;
class EventSink;
class PtyRegistry;

enum class ArgType {
  kString,              // any JSON string, empty included
  kBoolean,             // true or false
  kStringList,          // an array of strings, possibly empty
  kInt64,               // an integer in the signed 64-bit range; no fraction
  kUint16,              // an integer 0..65535
  kOptionalUint32,      // an integer 0..4294967295, null, or the key left out
  kOptionalInt64,       // a signed 64-bit integer, null, or the key left out
  kOptionalBoolean,     // true, false, null, or the key left out
  kOptionalString,      // a string, null, or the key left out
  kOptionalStringList,  // an array of strings, null, or the key left out
  kJson,                // any JSON value, null included; the key must be there
  kOptionalJson,        // any JSON value; the key left out reads as null
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// Where the dispatcher runs a command (dispatcher.h has the lanes and what they promise).
enum class RunMode {
  kSync,        // short work, run in call order on one of the dispatcher's sync lanes
  kAsync,       // run as one task on the worker pool, in any order
  kStore,       // the doors' store files, in call order on a lane of their own
  kDesktop,     // folder listings and the opener, in call order on a lane of their own
  kKeychain,    // the desktop's Secret Service, in call order on a lane of its own
  kDoorThread,  // inside dispatch(), on the door's thread: instant work, window controls, dialogs
};

// The decoded arguments of one call, typed as the command's ArgSpecs say. Asking for a key the
// command does not declare, or with another type, is a programming error and throws
// std::logic_error (the dispatcher turns it into an error answer).
class CommandArgs {
 public:
  using Value =
      std::variant<std::string, bool, std::vector<std::string>, int64_t, uint16_t,
                   std::optional<uint32_t>, std::optional<bool>, std::optional<int64_t>,
                   std::optional<std::string>, std::optional<std::vector<std::string>>, Json>;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  const std::string& string(std::string_view key) const { return get<std::string>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  const std::vector<std::string>& string_list(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  int64_t int64(std::string_view key) const { return get<int64_t>(key); }
  uint16_t uint16(std::string_view key) const { return get<uint16_t>(key); }
  std::optional<uint32_t> optional_uint32(std::string_view key) const {
    return get<std::optional<uint32_t>>(key);
  }
  std::optional<bool> optional_boolean(std::string_view key) const {
    return get<std::optional<bool>>(key);
  }
  std::optional<int64_t> optional_int64(std::string_view key) const {
    return get<std::optional<int64_t>>(key);
  }
  const std::optional<std::string>& optional_string(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  const std::optional<std::vector<std::string>>& optional_string_list(std::string_view key) const {
    return get<std::optional<std::vector<std::string>>>(key);
  }
  // kJson and kOptionalJson; null when an optional key was left out.
  const Json& json(std::string_view key) const { return get<Json>(key); }

 private:
  template <typename T>
  const T& get(std::string_view key) const;

  std::vector<std::pair<std::string_view, Value>> values_;
};

// What the host gives a command besides its arguments: the event channel (the application
// handle of an async command), for commands marked so, the terminal session registry, and the
// records of agent runs and the pool of ready worktrees (null in a host that keeps none).
struct CommandContext {
  EventSink& events;
  PtyRegistry* registry = nullptr;  // set only for commands with takes_registry
  AgentRunRecords* runs = nullptr;
  ReadyWorktreePool* ready_pool = nullptr;
};

// Takes one command's answer; called exactly once, from any thread.
using Responder = std::function<void(Result<Json> answer)>;

using CommandHandler =
    std::function<Result<Json>(CommandContext& context, const CommandArgs& args)>;
// For a command whose answer comes later than its handler returns (a dialog answers when the user
// closes it): answers through the responder exactly once, from any thread. The context lives
// only as long as the call.
using LaterAnsweringHandler =
    std::function<void(CommandContext& context, const CommandArgs& args, Responder respond)>;

// A command has exactly one of `run` and `answer_later`.
struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunMode mode = RunMode::kAsync;
  bool takes_registry = false;
  CommandHandler run = {};
  LaterAnsweringHandler answer_later = {};
};

// The commands with their names, arguments and modes only: what a description of a table needs,
// without the handlers and what they hold on to.
std::vector<CommandSpec> without_handlers(std::vector<CommandSpec> commands);

// Whether a key of this type may be left out (or be null): the optional types.
bool may_be_absent(ArgType type);

// Checks and converts the call's argument object against the command's ArgSpecs, in their
// order; the first key that is missing, null where a value is required, or of the wrong type
// fails the call with a message naming the command and that key. Unlisted keys are ignored.
Result<CommandArgs> decode_arguments(const CommandSpec& command, const Json& arguments);

// The message of every refused argument: "Invalid argument `KEY` for command `NAME`: REASON". A
// handler that checks more than the type (a length, a range) refuses with it too.
Error invalid_argument(std::string_view command, std::string_view key, std::string_view reason);

// Turns an operation's Result into a command answer: the value as JSON, or the message as is.
template <typename T>
Result<Json> to_answer(Result<T> result) {
  if (!result) return std::move(result).take_error();
  return Json(std::move(result).value());
}

inline Result<Json> to_answer(Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
}

}  // namespace zarn
