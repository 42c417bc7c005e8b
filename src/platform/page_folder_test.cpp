/*
 * Checks that read_page_file serves only regular files inside the folder. It must refuse dot
 * segments, doubled slashes, backslashes, directories and a symbolic link to a file outside. It
 * also checks that ZARN_PAGE_DIR takes precedence over the compiled-in page only while it is set.
 */
#include "platform/page_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace zarn {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(PageFolder, ServesFilesInsideTheFolderOnly) {
  TempDir root;
  const std::string page = root / "dist";
  write_file(page + "/index.html", "<p>page</p>");
  write_file(page + "/assets/app.js", "run()");
  write_file(page + "/assets/data.bin", "raw");
  write_file(root / "secret.txt", "outside");
  // The link lies inside the served folder but resolves to secret.txt beside it, so only the
  // containment check can refuse it.
  std::filesystem::create_symlink(root / "secret.txt", page + "/assets/link.txt");

  // A case with no content must be refused, and its content type is then never compared.
  const struct {
    const char* path;
    std::optional<std::string> content;
    const char* content_type;
  } cases[] = {
      {"/", "<p>page</p>", "text/html; charset=utf-8"},
      {"/index.html", "<p>page</p>", "text/html; charset=utf-8"},
      {"/assets/app.js", "run()", "text/javascript; charset=utf-8"},
      {"/assets/data.bin", "raw", "application/octet-stream"},
      {"/assets", std::nullopt, ""},
      {"/missing.js", std::nullopt, ""},
      {"/../secret.txt", std::nullopt, ""},
      {"/assets/../../secret.txt", std::nullopt, ""},
      {"/./index.html", std::nullopt, ""},
      {"//etc/passwd", std::nullopt, ""},
      {"/assets\\..\\..\\secret.txt", std::nullopt, ""},
      {"/assets/link.txt", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto file = read_page_file(page, c.path);
    ASSERT_EQ(file.has_value(), c.content.has_value()) << c.path;
    if (!file) continue;
    EXPECT_EQ(file->content, *c.content) << c.path;
    EXPECT_EQ(file->content_type, c.content_type) << c.path;
  }
}

TEST(PageFolder, TheOverrideReplacesTheCompiledInPage) {
  TempDir page;
  write_file(page / "index.html", "from the folder");
  {
    testing::ScopedEnv folder("ZARN_PAGE_DIR", page.path());
    ASSERT_TRUE(find_page_file("/"));
    EXPECT_EQ(find_page_file("/")->content, "from the folder");
  }
  testing::ScopedEnv unset("ZARN_PAGE_DIR", std::nullopt);
  ASSERT_TRUE(find_page_file("/"));
  // Once the variable is unset, the compiled-in index is served, and its text differs from the
  // folder's.
  EXPECT_NE(find_page_file("/")->content, "from the folder");
}

}  // namespace
}  // namespace zarn
