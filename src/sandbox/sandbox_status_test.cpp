#include "sandbox/sandbox_status.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

// One test, in this order: a success is remembered for the life of the process.
TEST(SandboxStatus, SaysWhyAConfinedStartCannotBeHadUntilItCan) {
  TempDir tools;
  {
    ScopedEnv path{"PATH", tools.path()};
    EXPECT_EQ(require_sandbox().error(),
              "Sandbox unavailable: bubblewrap (bwrap) is not installed");
  }
  write_script(tools / "bwrap",
               "echo 'bwrap: No permissions to create a new namespace, likely because the kernel "
               "does not allow non-privileged user namespaces.' >&2\nexit 1\n");
  {
    ScopedEnv path{"PATH", tools.path()};
    const SandboxAvailability found = sandbox_availability();
    EXPECT_FALSE(found.available);
    EXPECT_EQ(found.reason,
              "No permissions to create a new namespace, likely because the kernel does not allow "
              "non-privileged user namespaces.");
  }
  // This machine's own bubblewrap, which the confinement needs.
  const SandboxAvailability found = sandbox_availability();
  EXPECT_TRUE(found.available) << found.reason;
  EXPECT_TRUE(require_sandbox().ok());
}

}  // namespace
}  // namespace zarn
