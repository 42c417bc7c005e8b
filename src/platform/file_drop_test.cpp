/*
 * Tests the drop checks, the delivery script and the pairing of drags, using real files in a
 * temporary folder. Each uri case goes alone through check_dropped_uris and must give exactly its
 * path or exactly its refusal text. The limit test feeds one uri many times. The script test
 * checks that every byte is printable ASCII and that the JSON parses back to the input. The watch
 * test drives data and drop in both orders and across two drag objects.
 */
#include "platform/file_drop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/json.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using testing::TempDir;
using testing::write_file;

// GLib percent-escapes spaces, quotes and non-UTF-8 bytes in the uri; the result is empty text
// when the conversion fails.
std::string uri_of(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri == nullptr ? "" : uri;
  g_free(uri);
  return text;
}

TEST(FileDrop, AttachesExistingRegularFilesOnlyAndSaysWhyTheOthersWereLeftOut) {
  TempDir root;
  // The name mixes non-ASCII, quotes and script-like text, to show that such a name passes the
  // checks and is attached unchanged.
  const std::string odd = root / "über \"notes\" ');alert(1)//.md";
  write_file(odd, "notes");
  write_file(root / "plain.txt", "plain");
  std::filesystem::create_symlink(root / "plain.txt", root / "link.txt");
  std::filesystem::create_directory(root / "folder");
  // A FIFO exists but is neither a folder nor a regular file, so it reaches the last refusal.
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
  const std::string not_utf8 = root / "bad\xff.txt";
  write_file(not_utf8, "bytes");

  const struct {
    std::string uri;
    std::optional<std::string> path;  // attached as this path, else refused with `message`
    std::string message;
  } cases[] = {
      {uri_of(odd), odd, ""},
      {uri_of(root / "plain.txt"), root / "plain.txt", ""},
      {"file://localhost" + (root / "plain.txt"), root / "plain.txt", ""},
      {uri_of(root / "link.txt"), root / "link.txt", ""},
      {uri_of(root / "folder"), std::nullopt,
       "\"" + (root / "folder") + "\" is a folder, not a file — not attached."},
      {uri_of(root / "missing.txt"), std::nullopt,
       "\"" + (root / "missing.txt") + "\" does not exist — not attached."},
      {uri_of(root / "pipe"), std::nullopt,
       "\"" + (root / "pipe") + "\" is not a regular file — not attached."},
      {uri_of(not_utf8), std::nullopt, "A dropped file whose name is not UTF-8 was not attached."},
      {"file://server" + (root / "plain.txt"), std::nullopt,
       "\"file://server" + (root / "plain.txt") +
           "\" is not a file on this computer — not attached."},
      {"https://example.com/a.txt", std::nullopt,
       "\"https://example.com/a.txt\" is not a file on this computer — not attached."},
      {"plain.txt", std::nullopt, "\"plain.txt\" is not a file on this computer — not attached."},
  };
  // Each uri is checked on its own, so every case yields exactly one path or exactly one refusal
  // and no limit notice.
  for (const auto& drop : cases) {
    SCOPED_TRACE(drop.uri);
    const DroppedFiles files = check_dropped_uris({drop.uri});
    if (drop.path) {
      EXPECT_EQ(files.paths, std::vector<std::string>{*drop.path});
      EXPECT_TRUE(files.refused.empty());
    } else {
      EXPECT_TRUE(files.paths.empty());
      EXPECT_EQ(files.refused, std::vector<std::string>{drop.message});
    }
  }
}

TEST(FileDrop, AttachesABoundedNumberOfFiles) {
  TempDir root;
  write_file(root / "a.txt", "a");
  // kMaxDroppedFiles + 5 = 261 copies of one uri; duplicates are not merged, so the first 256 are
  // attached and the loop stops at the 257th with a single notice.
  const std::vector<std::string> uris(kMaxDroppedFiles + 5, uri_of(root / "a.txt"));
  const DroppedFiles files = check_dropped_uris(uris);
  EXPECT_EQ(files.paths.size(), kMaxDroppedFiles);
  EXPECT_EQ(files.refused,
            std::vector<std::string>{"Only the first 256 dropped files were attached."});
}

TEST(FileDrop, TheScriptCarriesThePathsAsEscapedJsonOnly) {
  // The first path holds a quote, U+2028 and a closing script tag, all of which must come out
  // escaped.
  const DroppedFiles files{{"/tmp/a\");alert(1)//\u2028</script>.txt", "/tmp/ü.md"},
                           {"\"x\" is a folder, not a file — not attached."}};
  const std::string script = file_drop_script(files);
  const std::string prefix =
      "window.__zarnEvents&&window.__zarnEvents.deliver(\"window-file-drop\",";
  ASSERT_TRUE(script.starts_with(prefix)) << script;
  ASSERT_TRUE(script.ends_with(")"));
  // Every byte must lie in 0x20..0x7f: no raw control character, line separator or non-ASCII byte
  // may reach the script.
  for (const char character : script) {
    EXPECT_GT(static_cast<unsigned char>(character), 0x1f);
    EXPECT_LT(static_cast<unsigned char>(character), 0x80);
  }
  // Drops the prefix and the closing parenthesis, then parses what remains to compare it with the
  // input.
  const Json payload = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
  EXPECT_EQ(payload["paths"].get<std::vector<std::string>>(), files.paths);
  EXPECT_EQ(payload["refused"].get<std::vector<std::string>>(), files.refused);
}

// Owns two distinct GObjects used as the drags, released when the test ends.
struct Drags {
  GObject* first = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GObject* second = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  ~Drags() {
    g_object_unref(first);
    g_object_unref(second);
  }
};

TEST(FileDrop, DeliversOnceWhenTheDropAndItsDataAreBothIn) {
  TempDir root;
  write_file(root / "a.txt", "a");
  write_file(root / "b.txt", "b");
  std::vector<std::vector<std::string>> delivered;
  FileDropWatch watch(
      [&delivered](const DroppedFiles& files) { delivered.push_back(files.paths); });
  Drags drags;

  // Data when the drag enters, then the drop.
  watch.data_arrived(drags.first, {uri_of(root / "a.txt")});
  EXPECT_TRUE(delivered.empty());
  watch.dropped(drags.first);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], std::vector<std::string>{root / "a.txt"});
  // After delivery the watch has forgotten the drag, so a repeated drop starts fresh state that
  // has no data, and nothing more is delivered.
  watch.dropped(drags.first);
  EXPECT_EQ(delivered.size(), 1u);

  // The drop announced first, its data after.
  watch.dropped(drags.second);
  EXPECT_EQ(delivered.size(), 1u);
  // The drop came first; this data completes the pair, so delivery happens within this call.
  watch.data_arrived(drags.second, {uri_of(root / "b.txt")});
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1], std::vector<std::string>{root / "b.txt"});

  // A drag that passed over the window and left is not delivered by the next one's drop.
  watch.data_arrived(drags.first, {uri_of(root / "a.txt")});
  // begin() sees a different drag and discards the first drag's uris, so this drop waits for the
  // second drag's own data.
  watch.dropped(drags.second);
  EXPECT_EQ(delivered.size(), 2u);
  watch.data_arrived(drags.second, {uri_of(root / "b.txt")});
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[2], std::vector<std::string>{root / "b.txt"});
}

}  // namespace
}  // namespace zarn
