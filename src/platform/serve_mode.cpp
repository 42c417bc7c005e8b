#include "platform/serve_mode.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <optional>

#include "platform/browser_server.h"
#include "platform/platform_commands.h"
#include "util/background_priority.h"

namespace zarn {
namespace {

std::optional<uint16_t> parse_port(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

int run_serve_mode(const std::vector<std::string>& args) {
  uint16_t port = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      auto parsed = parse_port(args[++i]);
      if (!parsed) {
        std::cerr << "zarn serve: --port needs a number from 0 to 65535\n";
        return 2;
      }
      port = *parsed;
    } else {
      std::cerr << "usage: zarn serve [--port N]\n";
      return 2;
    }
  }
  auto directory = data_directory();
  if (!directory) {
    std::cerr << directory.error() << '\n';
    return 1;
  }

  // The page runs in a browser of its own; everything here, and every thread started from here,
  // yields to it.
  run_below_the_desktop();
  StoreFiles stores(*directory);
  auto app = std::make_unique<AppContext>(platform_commands(stores));
  int exit_code = 0;
  {
    BrowserServer server(*app);
    auto listening = server.listen(port);
    if (!listening) {
      std::cerr << listening.error() << '\n';
      exit_code = 1;
    } else {
      std::cout << "Zarn is running at " << server.address() << std::endl;
      server.run();
    }
    // Ends sessions and waits for the command tasks still running, while the server they answer
    // through still exists.
    app->dispatcher().finish();
    app->shutdown();
    app.reset();
  }
  return exit_code;
}

}  // namespace zarn
