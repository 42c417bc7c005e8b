#include "pty/card_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/events.h"
#include "pty/registry.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class CardShellTest : public ::testing::Test {
 protected:
  // Waits until the card's terminal has shown the text.
  bool wait_for_output(const std::string& text) {
    for (int tries = 0; tries < 1000; ++tries) {
      if (recorder.pty_bytes("c1").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir temp;
  ScopedEnv home{"HOME", temp / "home"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  EventSink events;
  testing::EventRecorder recorder{events};
  PtyRegistry registry{events};
};

TEST_F(CardShellTest, PlainShellOpensOnce) {
  ASSERT_TRUE(spawn_card_pty_shell(registry, "c1", temp.path()));
  ASSERT_TRUE(registry.write("c1", "echo first-shell\n"));
  ASSERT_TRUE(wait_for_output("first-shell"));
  ASSERT_TRUE(spawn_card_pty_shell(registry, "c1", temp / "elsewhere"));
  EXPECT_FALSE(fs::exists(temp / "elsewhere")) << "the second spawn must not start anything";
  registry.kill_all();
}

}  // namespace
}  // namespace zarn
