/*
 * Routes each command by name to the place it must run: inline for kDoorThread, otherwise posted
 * onto a worker pool or an ordered strand chosen by its RunMode. run() then decodes arguments,
 * builds the handler's context and turns any exception into an error answer. answer() and call()
 * build on dispatch(); finish() closes the store and desktop lanes before shutdown.
 */
#include "core/dispatcher.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <future>
#include <stdexcept>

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
  for (const auto& command : table) {
    // Names are string_views into the table, so the table must outlive the dispatcher; a repeated
    // name throws.
    if (!commands_.emplace(command.name, &command).second) {
      throw std::logic_error("two commands named " + std::string(command.name));
    }
  }
}

// Each pool's join lets queued tasks finish before members are destroyed.
Dispatcher::~Dispatcher() {
  workers_.join();
  sync_workers_.join();
  keychain_worker_.join();
  door_workers_.join();
}

bool Dispatcher::dispatch(std::string_view name, Json arguments, Responder respond) {
  const auto found = commands_.find(name);
  if (found == commands_.end()) return false;
  const CommandSpec& command = *found->second;
  // Runs inline on the caller's thread, so the answer is given before dispatch returns.
  if (command.mode == RunMode::kDoorThread) {
    run(command, arguments, respond);
    return true;
  }
  const bool door_lane = command.mode == RunMode::kStore || command.mode == RunMode::kDesktop;
  // Only the store and desktop lanes are refused after finish(); other modes still queue.
  if (door_lane && finished_) {
    respond(Error{"Zarn is shutting down"});
    return true;
  }
  // The task captures `this` and a reference to the command, both of which must outlive the queued
  // work.
  auto task = [this, &command, arguments = std::move(arguments), respond = std::move(respond)] {
    run(command, arguments, respond);
  };
  switch (command.mode) {
    case RunMode::kAsync:
      boost::asio::post(workers_, std::move(task));
      break;
    case RunMode::kSync:
      boost::asio::post(command.takes_registry ? terminal_lane_ : other_sync_lane_,
                        std::move(task));
      break;
    case RunMode::kStore:
      boost::asio::post(store_lane_, std::move(task));
      break;
    case RunMode::kDesktop:
      boost::asio::post(desktop_lane_, std::move(task));
      break;
    case RunMode::kKeychain:
      boost::asio::post(keychain_worker_, std::move(task));
      break;
    case RunMode::kDoorThread:
      break;
  }
  return true;
}

void Dispatcher::answer(std::string_view name, Json arguments, Responder respond) {
  // `respond` is copied into dispatch, so this copy is still available to answer the unknown name.
  if (!dispatch(name, std::move(arguments), respond)) {
    respond(Error{unknown_command_message(name)});
  }
}

Result<Json> Dispatcher::call(std::string_view name, Json arguments) {
  std::promise<Result<Json>> answer_promise;
  auto future = answer_promise.get_future();
  answer(name, std::move(arguments),
         [&answer_promise](Result<Json> result) { answer_promise.set_value(std::move(result)); });
  // Blocks until the responder runs; `answer_promise` lives on this stack frame until then.
  return future.get();
}

void Dispatcher::finish() {
  finished_ = true;
  door_workers_.join();
}

void Dispatcher::run(const CommandSpec& command, const Json& arguments, const Responder& respond) {
  auto decoded = decode_arguments(command, arguments);
  if (!decoded) {
    respond(std::move(decoded).take_error());
    return;
  }
  // Checked after decoding, so bad arguments are reported before a missing registry.
  if (command.takes_registry && registry_ == nullptr) {
    respond(Error{"Terminal sessions are not available in this process"});
    return;
  }
  // Only commands that declare takes_registry see the registry.
  CommandContext context{events_, command.takes_registry ? registry_ : nullptr, runs_, ready_pool_};
  Result<Json> answer = Error{""};
  try {
    // An answer_later handler owns the responder and answers in its own time; run() returns
    // without answering.
    if (command.answer_later) {
      command.answer_later(context, *decoded, respond);
      return;
    }
    answer = command.run(context, *decoded);
  } catch (const std::exception& failure) {
    answer = Error{"Command `" + std::string(command.name) + "` failed: " + failure.what()};
  }
  respond(std::move(answer));
}

}  // namespace zarn
