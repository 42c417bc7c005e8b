// `zarn serve [--port N]`: browser mode in the foreground until SIGINT or SIGTERM. Prints one
// line, "Zarn is running at http://127.0.0.1:PORT/#token=TOKEN", once it listens.
#pragma once

#include <string>
#include <vector>

namespace zarn {

int run_serve_mode(const std::vector<std::string>& args);

}  // namespace zarn
