// Makes every git that a test starts, directly or through the code under test, independent of
// the user's configuration: a fixed author and committer, no global or system config file.
#pragma once

#include "support/test_support.h"

namespace zarn::testing {

class ScopedGitEnvironment {
 private:
  ScopedEnv author_name_{"GIT_AUTHOR_NAME", "Zarn Test"};
  ScopedEnv author_email_{"GIT_AUTHOR_EMAIL", "test@zarn.invalid"};
  ScopedEnv committer_name_{"GIT_COMMITTER_NAME", "Zarn Test"};
  ScopedEnv committer_email_{"GIT_COMMITTER_EMAIL", "test@zarn.invalid"};
  ScopedEnv no_system_config_{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv no_global_config_{"GIT_CONFIG_GLOBAL", "/dev/null"};
};

}  // namespace zarn::testing
