/*
 * Drives the command table through the app's dispatcher. One test checks that each command on a
 * card with no session returns its fixed answer or error, and that an out-of-range width is
 * refused with an error naming the argument. The other test starts a real /bin/sh session in a
 * temporary home, writes to it and resizes it, and checks that it is no longer alive after
 * shutdown.
 */
#include "pty/pty_commands.h"

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(PtyCommands, AnswersForACardWithoutASession) {
  AppContext app;
  struct Case {
    std::string command;
    Json arguments;
    std::optional<std::string> answer;  // the JSON text of a success, or nothing for an error
    std::string error;
  };
  // write and resize fail with the no-session message, even with cols 0, which the schema accepts.
  // close, cancel and buffer answer null, and liveness answers false.
  const Case cases[] = {
      {"write_card_pty",
       {{"cardId", "c"}, {"data", "x"}},
       {},
       "No active terminal session for this card."},
      {"resize_card_pty",
       {{"cardId", "c"}, {"cols", 0}, {"rows", 24}},
       {},
       "No active terminal session for this card."},
      {"close_card_pty", {{"cardId", "c"}}, "null", ""},
      {"cancel_agent_task", {{"cardId", "c"}}, "null", ""},
      {"get_card_pty_buffer", {{"cardId", "c"}}, "null", ""},
      {"is_card_pty_alive", {{"cardId", "c"}}, "false", ""},
  };
  for (const auto& [command, arguments, answer, error] : cases) {
    auto result = app.dispatcher().call(command, arguments);
    if (answer) {
      ASSERT_TRUE(result) << command << ": " << result.error();
      EXPECT_EQ(result->dump(), *answer) << command;
    } else {
      ASSERT_FALSE(result) << command;
      EXPECT_EQ(result.error(), error) << command;
    }
  }
  auto too_wide =
      app.dispatcher().call("resize_card_pty", {{"cardId", "c"}, {"cols", 65536}, {"rows", 24}});
  ASSERT_FALSE(too_wide);
  EXPECT_NE(too_wide.error().find("`cols`"), std::string::npos) << too_wide.error();
}

TEST(PtyCommands, ShellSessionThroughTheTable) {
  TempDir home;
  // Pins the shell and the home directory that the spawned session uses.
  ScopedEnv shell{"SHELL", "/bin/sh"};
  ScopedEnv home_variable{"HOME", home.path()};
  AppContext app;
  auto spawned =
      app.dispatcher().call("spawn_card_pty_shell", {{"cardId", "c"}, {"cwd", home.path()}});
  ASSERT_TRUE(spawned) << spawned.error();
  EXPECT_EQ(app.dispatcher().call("is_card_pty_alive", {{"cardId", "c"}})->dump(), "true");
  EXPECT_TRUE(app.dispatcher().call("write_card_pty", {{"cardId", "c"}, {"data", "echo hi\n"}}));
  EXPECT_TRUE(
      app.dispatcher().call("resize_card_pty", {{"cardId", "c"}, {"cols", 100}, {"rows", 30}}));
  // Shutting the app down ends the card's session, so liveness then reads false.
  app.shutdown();
  EXPECT_EQ(app.dispatcher().call("is_card_pty_alive", {{"cardId", "c"}})->dump(), "false");
}

}  // namespace
}  // namespace zarn
