/*
 * Checks the decision on a table of cases, and the render-node scan on files made in a temporary
 * folder.
 */
#include "platform/renderer_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(RendererChoice, TurnsDmabufOffOnlyWithoutARenderNodeAndWithoutTheUsersWord) {
  const struct {
    std::optional<std::string> user_setting;
    bool usable_render_node;
    bool disable;
  } cases[] = {
      {std::nullopt, false, true}, {std::nullopt, true, false}, {"0", false, false},
      {"", false, false},          {"1", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_disable_dmabuf_renderer(c.user_setting, c.usable_render_node), c.disable)
        << c.user_setting.value_or("(unset)") << ", render node " << c.usable_render_node;
  }
}

TEST(RendererChoice, FindsOnlyARenderNodeItCanOpen) {
  TempDir dri;
  // A missing folder makes the iterator fail, which counts as no node.
  EXPECT_FALSE(has_usable_render_node(dri / "missing"));
  EXPECT_FALSE(has_usable_render_node(dri.path()));

  write_file(dri / "card0", "");
  EXPECT_FALSE(has_usable_render_node(dri.path())) << "a card node is not a render node";

  write_file(dri / "renderD128", "");
  // Mode 0400 makes the read-write open fail; root ignores file modes, so the check below is
  // skipped for it.
  chmod((dri / "renderD128").c_str(), 0400);
  if (geteuid() != 0) {
    EXPECT_FALSE(has_usable_render_node(dri.path())) << "a node that opens read-only is no use";
  }
  chmod((dri / "renderD128").c_str(), 0600);
  EXPECT_TRUE(has_usable_render_node(dri.path()));
}

}  // namespace
}  // namespace zarn
