// `zarn call COMMAND [JSON-ARGS | -] [--follow EVENT]`: runs one command through the same
// dispatcher as the page. Success prints the JSON result on standard output (exit 0); failure
// prints the error message unchanged on standard error (exit 1). With --follow, every event is
// printed as one line {"event": …, "payload": …} until an event named EVENT arrives (then exit 0).
// "-" reads the arguments from standard input (up to 64 MiB), so that a secret never stands on a
// command line where every local user can read it. Arguments that are not one JSON object, or
// that nest deeper than the doors' limit, are refused (exit 2) before anything runs.
//
// `zarn call --describe` is answered before this runs (platform/door_description.h), as it needs
// the doors' commands too.
//
// SIGINT, SIGTERM or SIGHUP (Ctrl-C included) stop the waiting, for the command's answer as for
// events, and cancel what the call started: every terminal session ends with its whole process
// tree, a headless run completes as cancelled and removes its prompt file, a keychain call stops
// waiting for the Secret Service; then the exit status is 128 + the signal.
#pragma once

#include <string>
#include <vector>

namespace zarn {

int run_call_command(const std::vector<std::string>& args);

}  // namespace zarn
