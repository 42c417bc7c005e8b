/*
 * Checks decode_sandbox_policy on null, an empty object and a full object, the round trip of the
 * three network names through network_name, the exact refusal message for each kind of bad input,
 * and how sandbox_policy_from names the command and treats a left-out argument.
 */
#include "sandbox/sandbox_policy.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(DecodeSandboxPolicy, ReadsEveryKeyAndDefaultsTheMissingOnes) {
  auto absent = decode_sandbox_policy(Json(nullptr));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->has_value());

  // An empty object compares equal to a default SandboxPolicy, that is "providers" with three
  // empty lists.
  auto empty = decode_sandbox_policy(Json::object());
  ASSERT_TRUE(empty) << empty.error();
  ASSERT_TRUE(empty->has_value());
  EXPECT_EQ(**empty, SandboxPolicy{});

  // allowHosts mixes a name with a port, a bare name, a bracketed IPv6 address with a port and a
  // bare IPv6 address; all four are accepted and kept in the order given.
  auto full = decode_sandbox_policy(Json::parse(R"({"network": "none",
      "allowHosts": ["proxy.example.com:8080", "localhost", "[::1]:11434", "::1"],
      "hidePaths": ["/srv/secret"], "writablePaths": ["/var/cache/tool"]})"));
  ASSERT_TRUE(full) << full.error();
  const SandboxPolicy expected{
      .network = SandboxPolicy::Network::none,
      .allow_hosts = {"proxy.example.com:8080", "localhost", "[::1]:11434", "::1"},
      .hide_paths = {"/srv/secret"},
      .writable_paths = {"/var/cache/tool"},
  };
  EXPECT_EQ(**full, expected);
  // Each of the three names decodes and maps back to the same name.
  for (const auto network : {"providers", "open", "none"}) {
    auto decoded = decode_sandbox_policy(Json{{"network", network}});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(network_name((*decoded)->network), network);
  }
}

TEST(DecodeSandboxPolicy, RefusesWhatItCannotHoldToWithAMessageNamingTheKey) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"("providers")", "expected an object or null"},
      {R"([])", "expected an object or null"},
      {R"({"network": "lan"})",
       "unknown network \"lan\"; expected \"providers\", \"open\" or \"none\""},
      {R"({"network": 1})", "`network` must be \"providers\", \"open\" or \"none\""},
      {R"({"allowHosts": "example.com"})", "`allowHosts` must be a list of strings"},
      {R"({"allowHosts": [1]})", "`allowHosts` must be a list of strings"},
      {R"({"allowHosts": [""]})",
       "`allowHosts` holds an entry that is not \"host\" or \"host:port\": \"\""},
      {R"({"allowHosts": ["https://example.com"]})",
       "`allowHosts` holds an entry that is not \"host\" or \"host:port\": "
       "\"https://example.com\""},
      {R"({"allowHosts": ["example.com:0"]})",
       "`allowHosts` holds an entry that is not \"host\" or \"host:port\": \"example.com:0\""},
      {R"({"allowHosts": ["example.com:70000"]})",
       "`allowHosts` holds an entry that is not \"host\" or \"host:port\": "
       "\"example.com:70000\""},
      {R"({"allowHosts": ["a b"]})",
       "`allowHosts` holds an entry that is not \"host\" or \"host:port\": \"a b\""},
      {R"({"hidePaths": ["secrets"]})",
       "`hidePaths` holds a path that is not absolute: \"secrets\""},
      {R"({"writablePaths": ["~/.cache"]})",
       "`writablePaths` holds a path that is not absolute: \"~/.cache\""},
      {R"({"writablePaths": [""]})", "`writablePaths` holds a path that is not absolute: \"\""},
  };
  // Each case must fail with exactly its message; "a b" is caught by the character check before
  // any port parsing.
  for (const auto& c : cases) {
    auto decoded = decode_sandbox_policy(Json::parse(c.json));
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error(), c.message) << c.json;
  }
}

TEST(SandboxPolicyFrom, NamesTheCommandAndTheArgument) {
  // The command accepts only the `sandbox` argument, so the error seen comes from the policy
  // rather than from argument decoding.
  const CommandSpec command{"execute_agent_task", with_sandbox_arg({})};
  auto args = decode_arguments(command, Json{{"sandbox", {{"network", "lan"}}}});
  ASSERT_TRUE(args) << args.error();
  auto policy = sandbox_policy_from(command.name, *args);
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error(),
            "Invalid argument `sandbox` for command `execute_agent_task`: unknown network "
            "\"lan\"; expected \"providers\", \"open\" or \"none\"");

  // A left-out argument decodes to no policy, not to a default one.
  auto left_out = decode_arguments(command, Json::object());
  ASSERT_TRUE(left_out) << left_out.error();
  auto none = sandbox_policy_from(command.name, *left_out);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace zarn
