#include "app/call_command.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>

#include "app/app_context.h"
#include "core/interrupt_watch.h"
#include "core/json_nesting.h"

namespace zarn {
namespace {

// As much as one message of the page may carry.
constexpr size_t kMaxArgumentsText = 64 * 1024 * 1024;

Result<std::string> read_standard_input(size_t limit) {
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return Error{"Cannot read the arguments from standard input: " +
                   std::string(std::strerror(errno))};
    if (got == 0) return text;
    if (text.size() + static_cast<size_t>(got) > limit) {
      return Error{"The arguments on standard input are larger than " +
                   std::to_string(limit / (1024 * 1024)) + " MiB"};
    }
    text.append(chunk, static_cast<size_t>(got));
  }
}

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
  if (positional.empty() || positional.size() > 2) {
    problem = "usage: zarn call COMMAND [JSON-ARGS | -] [--follow EVENT]";
    return std::nullopt;
  }
  request.command = positional[0];
  if (positional.size() == 2) {
    std::string text = positional[1];
    if (text == "-") {
      auto read = read_standard_input(kMaxArgumentsText);
      if (!read) {
        problem = read.error();
        return std::nullopt;
      }
      text = std::move(*read);
    }
    if (auto nesting = check_json_nesting(text); !nesting) {
      problem = nesting.error();
      return std::nullopt;
    }
    request.arguments = Json::parse(text, nullptr, false);
    if (request.arguments.is_discarded() || !request.arguments.is_object()) {
      problem = "The arguments must be one JSON object, such as '{\"projectPath\":\"/tmp/x\"}'";
      return std::nullopt;
    }
  }
  return request;
}

std::string to_line(const Json& value) {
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
  std::mutex finish_mutex;  // guards finished, interrupted and answer
  std::condition_variable finish;
  bool finished = false;
  bool interrupted = false;
  std::optional<Result<Json>> answer;
  const auto finish_waiting = [&](bool by_signal) {
    {
      std::lock_guard lock(finish_mutex);
      finished = true;
      interrupted = interrupted || by_signal;
    }
    finish.notify_all();
  };
  // Declared after what its handler uses, so that it stops first.
  InterruptWatch interrupts;
  // Declared after what its listener uses, so it is destroyed (and its sessions ended) first.
  AppContext app;
  EventSink& events = app.events();
  if (request->follow_event) {
    events.subscribe([&](const CoreEvent& event) {
      std::lock_guard lock(output_mutex);
      Json line = Json::object();
      line["event"] = event.name;
      line["payload"] = event.payload_json();
      std::cout << to_line(line) << '\n' << std::flush;
      if (event.name == *request->follow_event) finish_waiting(false);
    });
  }
  // A signal stops the waiting, for the answer too; the shutdown below then cancels the run and
  // ends its tree, and gives up a keychain call that waits for a Secret Service.
  interrupts.start([&](int) { finish_waiting(true); });

  int exit_code = 0;
  app.dispatcher().answer(request->command, request->arguments, [&](Result<Json> result) {
    {
      std::lock_guard lock(finish_mutex);
      answer.emplace(std::move(result));
    }
    finish.notify_all();
  });
  std::optional<Result<Json>> answered;
  {
    std::unique_lock lock(finish_mutex);
    finish.wait(lock, [&] { return answer.has_value() || interrupted; });
    answered = std::move(answer);
  }
  // Printing takes the output lock, which the event listener holds when it finishes the waiting:
  // never with the finish lock held.
  if (answered && !*answered) {
    std::lock_guard lock(output_mutex);
    std::cerr << answered->error() << '\n';
    exit_code = 1;
  } else if (answered) {
    {
      std::lock_guard lock(output_mutex);
      std::cout << to_line(**answered) << '\n' << std::flush;
    }
    if (request->follow_event) {
      std::unique_lock lock(finish_mutex);
      finish.wait(lock, [&] { return finished; });
    }
  }
  app.shutdown();
  std::cout << std::flush;
  if (const int signal_number = interrupts.received(); signal_number != 0) {
    return 128 + signal_number;
  }
  return exit_code;
}

}  // namespace zarn
