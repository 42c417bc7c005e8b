/*
 * Runs one command from the command line. It parses a command name, an optional JSON object of
 * arguments and an optional --follow EVENT, calls the command through a fresh AppContext's
 * dispatcher, and prints the answer as one JSON line on standard output or the error on standard
 * error. With --follow, every event is printed as an {event, payload} line, and after a successful
 * answer the call waits for the named event. Exit code 2 means a malformed invocation, 1 a refused
 * or failed command, 0 success.
 */
#include "core/call_command.h"

#include <future>
#include <iostream>
#include <mutex>
#include <optional>

#include "core/app_context.h"

namespace zarn {
namespace {

struct CallRequest {
  std::string command;
  Json arguments = Json::object();
  std::optional<std::string> follow_event;
};

std::optional<CallRequest> parse_request(const std::vector<std::string>& args,
                                         std::string& problem) {
  CallRequest request;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--follow") {
      if (i + 1 >= args.size()) {
        problem = "--follow needs an event name";
        return std::nullopt;
      }
      request.follow_event = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  // Every word except --follow and its value counts as positional, wherever it sits, so "NAME ARGS
  // --follow e" and "--follow e NAME" both parse.
  if (positional.empty() || positional.size() > 2) {
    problem = "usage: zarn call COMMAND [JSON-ARGS] [--follow EVENT]";
    return std::nullopt;
  }
  request.command = positional[0];
  if (positional.size() == 2) {
    // Parses without exceptions. A valid JSON value that is not an object, such as [1], is refused
    // the same way as broken JSON.
    request.arguments = Json::parse(positional[1], nullptr, false);
    if (request.arguments.is_discarded() || !request.arguments.is_object()) {
      problem = "The arguments must be one JSON object, such as '{\"projectPath\":\"/tmp/x\"}'";
      return std::nullopt;
    }
  }
  return request;
}

std::string to_line(const Json& value) {
  // Prints compact JSON and replaces invalid UTF-8 instead of throwing, so an answer holding bad
  // bytes still prints.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

int run_call_command(const std::vector<std::string>& args) {
  std::string problem;
  auto request = parse_request(args, problem);
  if (!request) {
    std::cerr << problem << '\n';
    return 2;
  }

  std::mutex output_mutex;  // one line at a time on standard output
  std::promise<void> followed;
  bool follow_seen = false;
  // Declared after what its listener uses, so it is destroyed (and its sessions ended) first.
  AppContext app;
  EventSink& events = app.events();
  if (request->follow_event) {
    events.subscribe([&](std::string_view event, const Json& payload) {
      std::lock_guard lock(output_mutex);
      Json line = Json::object();
      line["event"] = event;
      line["payload"] = payload;
      std::cout << to_line(line) << '\n' << std::flush;
      // Calling set_value a second time would throw, so only the first matching event fulfills the
      // promise. Later ones are only printed.
      if (event == *request->follow_event && !follow_seen) {
        follow_seen = true;
        followed.set_value();
      }
    });
  }

  int exit_code = 0;
  {
    // If the followed event arrives before the answer is printed, the promise is already set and
    // the wait below returns at once.
    Result<Json> answer = app.dispatcher().call(request->command, request->arguments);
    if (!answer) {
      std::lock_guard lock(output_mutex);
      std::cerr << answer.error() << '\n';
      exit_code = 1;
    } else {
      {
        std::lock_guard lock(output_mutex);
        std::cout << to_line(*answer) << '\n' << std::flush;
      }
      // The wait has no timeout: if the event never comes, the command does not end.
      if (request->follow_event) followed.get_future().wait();
    }
  }
  // Shuts the registry down before the final flush. The destructor calls shutdown again when app
  // leaves scope.
  app.shutdown();
  std::cout << std::flush;
  return exit_code;
}

}  // namespace zarn
