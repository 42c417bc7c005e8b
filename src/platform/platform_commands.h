// PlatformCommands: the command groups that the window shell offers the page besides the core's
// command table: the store files, event emission, folder listing for the in-page picker, the
// opener, and (in the window only) dialogs and window controls. Names are "group.action"
// ("store.get", "window.minimize"); arguments are one JSON object, as for core commands.
//
// Each transport builds one table with the shared groups (add_shared_platform_commands) plus its
// own, and hands every call to route_call(), which tries this table first and then the core's
// dispatcher. A handler answers through the responder exactly once, from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/dispatcher.h"
#include "platform/store_file.h"

namespace zarn {

using PlatformHandler = std::function<void(const Json& arguments, Responder respond)>;

class PlatformCommands {
 public:
  void add(std::string name, PlatformHandler handler);
  // False when the name is not a platform command; nothing ran.
  bool dispatch(std::string_view name, const Json& arguments, Responder respond) const;

 private:
  std::map<std::string, PlatformHandler, std::less<>> handlers_;
};

// The argument `key` of a platform command as a string, or the same invalid-argument message the
// core's decoder gives.
Result<std::string> string_argument(std::string_view command, const Json& arguments,
                                    std::string_view key);

// store.load/get/set/delete/save, event.emit, dialog.list_folder, opener.reveal.
void add_shared_platform_commands(PlatformCommands& commands, StoreFiles& stores,
                                  EventSink& events);

// One call from the page: a platform command, else a core command, else the not-found error.
void route_call(const PlatformCommands& platform, AppContext& app, std::string_view name,
                Json arguments, Responder respond);

// The folders (and files) of one folder, for the in-page picker: {path, parent, entries}, folders
// first, each group by name. An empty path lists the home folder.
Result<Json> list_folder(const std::string& path);

}  // namespace zarn
