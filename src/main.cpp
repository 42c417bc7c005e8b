// Process entry: reads the command line and hands over to the mode it names.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/call_command.h"
#include "git/recovery_store.h"
#include "platform/door_description.h"
#include "platform/serve_mode.h"
#include "platform/window_mode.h"
#include "sandbox/sandbox_relay.h"
#include "util/allocator_arenas.h"
#include "util/descriptor_limit.h"

namespace {

constexpr const char* kUsage =
    R"(Zarn runs AI coding agents in parallel on one project, as cards on a board.

Usage:
  zarn  Open the window when a display is present, else the same as `zarn serve`.
  zarn serve [--port N]
        Browser mode on 127.0.0.1 (port N, else a free one); prints the address to open, with
        its access token.
  zarn call COMMAND [JSON-ARGS | -] [--follow EVENT]
        Run one core command and print its JSON result (exit 0) or its error (standard error,
        exit 1). With --follow, then print every event as one JSON line until EVENT arrives.
        "-" reads the arguments from standard input: use it for secrets.
  zarn call --describe
        Print the command table (names, arguments and their types, which doors provide the
        doors' own commands) and the core's event names as JSON.
  zarn --version
  zarn --help

Data directory: $ZARN_DATA_DIR, else $XDG_DATA_HOME/zarn, else ~/.local/share/zarn.
)";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zarn::limit_allocator_arenas();
  zarn::raise_descriptor_limit();
  // Old recovery copies go when the application starts, not on every `zarn call`.
  const bool starts_application = args.empty() || args[0] == "--automation" || args[0] == "serve";
  if (starts_application) zarn::prune_recoveries_now();
  if (args.empty() || args[0] == "--automation") return zarn::run_window_or_serve(args);
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "zarn " << ZARN_VERSION << '\n';
    return 0;
  }
  // Not in the usage: the confinement puts it in front of the command of a run whose network goes
  // through the core's proxy.
  if (args[0] == "sandbox-relay") {
    return zarn::run_sandbox_relay(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (args[0] == "serve") {
    return zarn::run_serve_mode(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  // Before any context is built: describing the table ends nothing an earlier Zarn left behind.
  if (args == std::vector<std::string>{"call", "--describe"}) {
    std::cout << zarn::describe_every_command().dump(2) << '\n';
    return 0;
  }
  if (args[0] == "call") {
    return zarn::run_call_command(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  std::cerr << "zarn: unknown mode '" << args[0] << "'\n\n" << kUsage;
  return 2;
}
