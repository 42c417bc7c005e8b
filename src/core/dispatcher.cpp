#include "core/dispatcher.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <future>

namespace zarn {

std::string unknown_command_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(std::span<const CommandSpec> table, EventSink& events, PtyRegistry* registry,
                       AgentRunRecords* runs, ReadyWorktreePool* ready_pool, size_t worker_count)
    : events_(events),
      registry_(registry),
      runs_(runs),
      ready_pool_(ready_pool),
      workers_(worker_count) {
  for (const auto& command : table) commands_.emplace(command.name, &command);
}

Dispatcher::~Dispatcher() {
  workers_.join();
  sync_workers_.join();
}

bool Dispatcher::dispatch(std::string_view name, Json arguments, Responder respond) {
  const auto found = commands_.find(name);
  if (found == commands_.end()) return false;
  const CommandSpec& command = *found->second;
  auto task = [this, &command, arguments = std::move(arguments), respond = std::move(respond)] {
    run(command, arguments, respond);
  };
  if (command.mode == RunMode::kAsync) {
    boost::asio::post(workers_, std::move(task));
  } else if (command.takes_registry) {
    boost::asio::post(terminal_lane_, std::move(task));
  } else {
    boost::asio::post(other_sync_lane_, std::move(task));
  }
  return true;
}

Result<Json> Dispatcher::call(std::string_view name, Json arguments) {
  std::promise<Result<Json>> answer;
  auto future = answer.get_future();
  const bool known = dispatch(name, std::move(arguments), [&answer](Result<Json> result) {
    answer.set_value(std::move(result));
  });
  if (!known) return Error{unknown_command_message(name)};
  return future.get();
}

void Dispatcher::run(const CommandSpec& command, const Json& arguments, const Responder& respond) {
  auto decoded = decode_arguments(command, arguments);
  if (!decoded) {
    respond(std::move(decoded).take_error());
    return;
  }
  if (command.takes_registry && registry_ == nullptr) {
    respond(Error{"Terminal sessions are not available in this process"});
    return;
  }
  CommandContext context{events_, command.takes_registry ? registry_ : nullptr, runs_, ready_pool_};
  Result<Json> answer = Error{""};
  try {
    answer = command.run(context, *decoded);
  } catch (const std::exception& failure) {
    answer = Error{"Command " + std::string(command.name) + " failed: " + failure.what()};
  }
  respond(std::move(answer));
}

}  // namespace zarn
