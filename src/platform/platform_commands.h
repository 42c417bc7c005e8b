// PlatformCommands: the command groups that the window shell offers the page besides the core's
// command table: the store files, event emission, folder listing for the in-page picker, the
// opener, and (in the window only) dialogs and window controls. Names are "group.action"
// ("store.get", "window.minimize"); arguments are one JSON object, as for core commands.
//
// Each transport builds one table with the shared groups (add_shared_platform_commands) plus its
// own, and hands every call to route_call(), which tries this table first and then the core's
// dispatcher. A handler answers through the responder exactly once, from any thread.
//
// A handler that touches the disk (the store files, folder listings, the opener) runs in a lane of
// the table's own, never on the door's thread: a slow disk or a huge folder must not hold up the
// window's main thread or the browser's network thread. Each lane keeps the order of its calls, so
// a store write is on disk before a later save of the same page runs. Handlers that must run on
// the door's thread (window controls, dialogs) use the caller lane.
#pragma once

#include <atomic>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "core/dispatcher.h"
#include "platform/store_file.h"

namespace zarn {

using PlatformHandler = std::function<void(const Json& arguments, Responder respond)>;

enum class PlatformLane {
  caller,   // runs inside dispatch(), on the door's thread
  files,    // the store files, in call order
  desktop,  // folder listings and the opener, in call order
};

class PlatformCommands {
 public:
  PlatformCommands() = default;
  ~PlatformCommands();
  PlatformCommands(const PlatformCommands&) = delete;
  PlatformCommands& operator=(const PlatformCommands&) = delete;

  void add(std::string name, PlatformHandler handler, PlatformLane lane = PlatformLane::caller);
  // False when the name is not a platform command; nothing ran. A handler of another lane than
  // the caller's is only queued here; a handler's exception becomes its error answer.
  bool dispatch(std::string_view name, const Json& arguments, Responder respond) const;
  // Waits for every queued call to be answered; later calls of a lane handler are refused. The
  // door calls it while it can still deliver answers, so no store write is cut short at exit.
  void finish();

 private:
  struct Entry {
    PlatformHandler handler;
    PlatformLane lane;
  };
  std::map<std::string, Entry, std::less<>> handlers_;
  mutable boost::asio::thread_pool workers_{2};
  mutable boost::asio::strand<boost::asio::thread_pool::executor_type> files_lane_{
      workers_.get_executor()};
  mutable boost::asio::strand<boost::asio::thread_pool::executor_type> desktop_lane_{
      workers_.get_executor()};
  std::atomic<bool> finished_{false};
};

// The argument `key` of a platform command as a string, or the same invalid-argument message the
// core's decoder gives.
Result<std::string> string_argument(std::string_view command, const Json& arguments,
                                    std::string_view key);

// Sent to every page after a store changed: {name, key, writer, revision}, `writer` being the
// name the writing page gave (null when it gave none) and `revision` the store's after the change.
inline constexpr std::string_view kStoreChangedEvent = "store-changed";

// store.load/get/get_revised/set/delete/save, event.emit, dialog.list_folder, opener.reveal.
// store.get_revised answers {value, revision}. store.set and store.delete take an optional
// `writer`; store.set also an optional `baseRevision`, and then writes only while the store is
// still at that revision. Both answer {written, revision}, the revision being the store's after
// the call.
void add_shared_platform_commands(PlatformCommands& commands, StoreFiles& stores,
                                  EventSink& events);

// One call from the page: a platform command, else a core command, else the not-found error.
void route_call(const PlatformCommands& platform, AppContext& app, std::string_view name,
                Json arguments, Responder respond);

// The folders (and files) of one folder, for the in-page picker: {path, parent, entries}, folders
// first, each group by name. An empty path lists the home folder.
Result<Json> list_folder(const std::string& path);

}  // namespace zarn
