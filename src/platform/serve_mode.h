// `zarn serve [--port N]`: browser mode in the foreground until SIGINT, SIGTERM or SIGHUP, which
// end every session with its process tree before the process exits. Prints one
// line, "Zarn is running at http://127.0.0.1:PORT/#token=TOKEN", once it listens.
#pragma once

#include <string>
#include <vector>

namespace zarn {

int run_serve_mode(const std::vector<std::string>& args);

}  // namespace zarn
