// AppContext: what one Zarn process holds from start to exit, whichever door it serves (the
// window, the browser server, `zarn call`): the event channel, the managed state and the
// dispatcher over the command table. Every transport builds exactly one, with the commands it
// provides itself besides the core's (the store files, dialogs, window controls), and hands
// calls to dispatcher(). Constructing one removes the prompt files that ended Zarn processes left
// behind.
//
// Building one first ends the card process trees that an earlier Zarn process left behind when it
// was killed (pty/tree_record.h).
//
// shutdown() ends whatever the process still runs on the user's behalf (every terminal session
// and the threads serving them) and gives up waiting for the Secret Service, so that a keychain
// call never holds up the exit; the destructor calls it. Runs it ends stay recorded as running,
// so that the next start reports them as stopped with Zarn (agent/run_records.h).
#pragma once

#include <memory>
#include <vector>

#include "agent/ready_pool.h"
#include "agent/run_records.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "pty/registry.h"

namespace zarn {

class AppContext {
 public:
  // A door command named as a core command is a programming error (std::logic_error).
  explicit AppContext(std::vector<CommandSpec> door_commands = {});
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  EventSink& events() { return events_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  PtyRegistry& registry() { return registry_; }
  AgentRunRecords& runs() { return runs_; }

  // Idempotent.
  void shutdown();

 private:
  // Declared in this order so that the dispatcher (whose tasks use the registry and the run
  // records) goes first and the event channel last.
  EventSink events_;
  AgentRunRecords runs_{events_, AgentRunRecords::default_folder()};
  PtyRegistry registry_{events_};
  ReadyWorktreePool ready_pool_{registry_};
  std::vector<CommandSpec> commands_;  // the core's table, then the door's commands
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace zarn
