// The commands both doors (the window, the browser server) provide besides the core's table: the
// store files, event emission, folder listing for the in-page picker and the opener. They join the
// core's commands in the one table (app/app_context.h); the window adds its dialogs and window
// controls. Names are "group.action" ("store.get", "opener.reveal"); arguments are one JSON
// object, decoded as for every command.
//
// The store commands run in the dispatcher's store lane, in call order, so a store write is on
// disk before a later save of the same page runs; folder listings and the opener run in its
// desktop lane. Neither runs on the door's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/events.h"
#include "platform/store_file.h"

namespace zarn {

// store.load/get/get_revised/set/delete/save, event.emit, dialog.list_folder, opener.open_url,
// opener.reveal. store.get_revised answers {value, revision}. store.set and store.delete take an
// optional `writer`; store.set also an optional `baseRevision`, and then writes only while the
// store is still at that revision. Both answer {written, revision}, the revision being the
// store's after the call, and announce a write as kStoreChangedEvent.
std::vector<CommandSpec> platform_commands(StoreFiles& stores);
// The same commands without their handlers, for the description of the table.
std::vector<CommandSpec> platform_command_signatures();

// The folders (and files) of one folder, for the in-page picker: {path, parent, entries}, folders
// first, each group by name. An empty path lists the home folder.
Result<Json> list_folder(const std::string& path);

}  // namespace zarn
