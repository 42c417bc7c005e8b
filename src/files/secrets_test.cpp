#include "files/secrets.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::run_checked;
using testing::run_zarn;
using testing::TempDir;

// These tests write real items, so they must reach the throwaway keyring that
// tests/run-with-keyring provides (ctest runs this binary through it), never the user's own.
class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* marker = std::getenv("ZARN_TEST_KEYRING");
    if (marker == nullptr || std::string(marker) != "1") {
      GTEST_FAIL() << "run this binary through tests/run-with-keyring (ctest does)";
    }
  }
};

std::string stored_outside(const std::string& key) {
  return run_checked("/", {"secret-tool", "lookup", "service", kSecretServiceName, "account", key});
}

TEST_F(Secrets, SetGetOverwriteDelete) {
  ASSERT_TRUE(secret_set("api-token", "first value"));
  ASSERT_TRUE(secret_set("other", "caf\xC3\xA9 \xF0\x9F\x94\x91"));
  ASSERT_TRUE(secret_set("api-token", "second value"));

  auto token = secret_get("api-token");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, std::optional<std::string>("second value"));
  auto other = secret_get("other");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, std::optional<std::string>("caf\xC3\xA9 \xF0\x9F\x94\x91"));
  // The item lives in the Secret Service under the fixed service name, once.
  EXPECT_EQ(stored_outside("api-token"), "second value");

  ASSERT_TRUE(secret_delete("api-token"));
  auto gone = secret_get("api-token");
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, std::nullopt);
  auto kept = secret_get("other");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->has_value());
}

TEST_F(Secrets, MissingItemIsNullAndDeletingItSucceeds) {
  auto missing = secret_get("never-stored");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_TRUE(secret_delete("never-stored"));
}

TEST_F(Secrets, CommandsAnswerThroughTheTable) {
  // The value comes on standard input, never on a command line other users can read.
  auto set = run_zarn({"call", "secret_set", "-"}, {}, R"({"key":"cli","value":"s3cret"})");
  EXPECT_EQ(set.exit_code, 0) << set.standard_error;
  EXPECT_EQ(set.standard_output, "null\n");
  EXPECT_EQ(stored_outside("cli"), "s3cret");
  auto get = run_zarn({"call", "secret_get", R"({"key":"cli"})"});
  EXPECT_EQ(get.standard_output, "\"s3cret\"\n");
  auto removed = run_zarn({"call", "secret_delete", R"({"key":"cli"})"});
  EXPECT_EQ(removed.standard_output, "null\n");
  auto missing = run_zarn({"call", "secret_get", R"({"key":"cli"})"});
  EXPECT_EQ(missing.standard_output, "null\n");
}

// A process whose session bus does not exist: the state of a desktop without a Secret Service.
TEST(SecretsWithoutService, EveryCommandSaysTheKeychainIsUnavailable) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus")}};
  for (const auto& [command, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"secret_get", R"({"key":"k"})"},
           {"secret_set", R"({"key":"k","value":"hidden-value"})"},
           {"secret_delete", R"({"key":"k"})"}}) {
    auto result = run_zarn({"call", command, arguments}, no_bus);
    EXPECT_EQ(result.exit_code, 1) << command;
    const std::string prefix = "Keychain unavailable: ";
    ASSERT_TRUE(result.standard_error.starts_with(prefix))
        << command << ": " << result.standard_error;
    EXPECT_GT(result.standard_error.size(), prefix.size() + 2) << "a reason follows";
    EXPECT_EQ(result.standard_error.find("hidden-value"), std::string::npos);
  }
}

}  // namespace
}  // namespace zarn
