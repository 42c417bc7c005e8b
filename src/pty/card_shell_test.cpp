/*
 * Checks that a card's shell opens only once: a second spawn for the same card starts nothing.
 */
#include "pty/card_shell.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/events.h"
#include "pty/registry.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class CardShellTest : public ::testing::Test {
 protected:
  TempDir temp;
  // HOME and SHELL are pinned so the login shell is /bin/sh, with a home inside the temporary
  // folder.
  ScopedEnv home{"HOME", temp / "home"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  EventSink events;
  testing::EventRecorder recorder{events};
  PtyRegistry registry{events};
};

TEST_F(CardShellTest, PlainShellOpensOnce) {
  ASSERT_TRUE(spawn_card_pty_shell(registry, "c1", temp.path()));
  // The echoed text arriving shows the first shell is live before the second spawn is tried.
  ASSERT_TRUE(registry.write("c1", "echo first-shell\n"));
  ASSERT_TRUE(recorder.wait_for_pty_text("c1", "first-shell"));
  ASSERT_TRUE(spawn_card_pty_shell(registry, "c1", temp / "elsewhere"));
  EXPECT_FALSE(fs::exists(temp / "elsewhere")) << "the second spawn must not start anything";
  registry.kill_all();
}

}  // namespace
}  // namespace zarn
