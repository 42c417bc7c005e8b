// Dispatcher: the one entry every transport (the window, the browser socket, `zarn call`) uses
// to run a command. Its table is the core's commands plus those the door itself provides (the
// store files, dialogs, window controls: app/app_context.h). It looks the name up (exact,
// case-sensitive), decodes the arguments against the command's ArgSpecs, runs it and answers
// through the responder exactly once. Only RunMode::kDoorThread commands run inside dispatch():
// window controls and dialogs, which must run on the window's main thread, and event emission,
// which only queues. Every other command runs on a lane, so no door's own thread (the window's
// main thread, the browser server's network thread) ever waits for one:
//  - async commands run as one task each on a fixed worker pool, in any order;
//  - sync commands run on a small pool of their own, in two lanes that each keep the order of
//    the calls: the terminal lane (commands that take the registry: keystrokes, resizes, closes
//    must reach a session in the order they were typed) and the lane of the others (files, run
//    records). No git run holds up either;
//  - the keychain commands run in call order on a thread of their own: a Secret Service that
//    does not answer holds up no other command while they wait for it (which they do for a
//    limited time: files/secrets.h);
//  - the doors' commands that touch the disk run on a pool of their own, in two more ordered
//    lanes: the store files (a store write is on disk before a later save of the same page runs)
//    and the desktop (folder listings, the opener). A slow disk or a huge folder holds up neither
//    the door nor the core's lanes.
//
// A handler's exception never crosses the dispatcher: it becomes an error answer.
// Destroying the dispatcher waits for the tasks already queued to finish.
#pragma once

#include <atomic>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/command.h"

namespace zarn {

// The not-found error that every transport answers for a name the table does not have.
std::string unknown_command_message(std::string_view name);

class Dispatcher {
 public:
  // `registry` may be null until terminal sessions exist; commands that take it then fail.
  // `runs` (the agent run records) and `ready_pool` may be null: commands then find none in their
  // context. Two commands of one name are a programming error (std::logic_error).
  Dispatcher(std::span<const CommandSpec> table, EventSink& events, PtyRegistry* registry,
             AgentRunRecords* runs = nullptr, ReadyWorktreePool* ready_pool = nullptr,
             size_t worker_count = 8);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // False when the name is unknown: nothing ran and the responder is not called.
  bool dispatch(std::string_view name, Json arguments, Responder respond);

  // One call from a door: runs the command, or answers unknown_command_message.
  void answer(std::string_view name, Json arguments, Responder respond);

  // Runs one command and waits for its answer (unknown names answer unknown_command_message).
  Result<Json> call(std::string_view name, Json arguments);

  // Waits for every call queued on the store and desktop lanes to be answered; later calls of
  // those lanes are refused. A door calls it while it can still deliver answers, so that no store
  // write is cut short at exit. The other lanes' tasks may wait on terminal sessions: the
  // destructor waits for them, once the sessions have ended.
  void finish();

  EventSink& events() { return events_; }

 private:
  void run(const CommandSpec& command, const Json& arguments, const Responder& respond);

  std::unordered_map<std::string_view, const CommandSpec*> commands_;
  EventSink& events_;
  PtyRegistry* registry_;
  AgentRunRecords* runs_;
  ReadyWorktreePool* ready_pool_;
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool sync_workers_{2};
  boost::asio::strand<boost::asio::thread_pool::executor_type> terminal_lane_{
      sync_workers_.get_executor()};
  boost::asio::strand<boost::asio::thread_pool::executor_type> other_sync_lane_{
      sync_workers_.get_executor()};
  boost::asio::thread_pool keychain_worker_{1};
  boost::asio::thread_pool door_workers_{2};
  boost::asio::strand<boost::asio::thread_pool::executor_type> store_lane_{
      door_workers_.get_executor()};
  boost::asio::strand<boost::asio::thread_pool::executor_type> desktop_lane_{
      door_workers_.get_executor()};
  std::atomic<bool> finished_{false};
};

}  // namespace zarn
