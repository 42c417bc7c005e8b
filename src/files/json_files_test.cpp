/*
 * Exercises the JSON file functions on a temporary folder: the suffix check, reading with its
 * refusals, writing by replacement, and refusing FIFOs, folders and devices without blocking. The
 * last test drives the same commands end to end through the program's call subcommand and checks
 * what it prints.
 */
#include "files/json_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "core/json.h"
#include "support/test_support.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

TEST(JsonPath, OnlyPathsEndingInJsonInAnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/tmp/board.json", true}, {"Export.JSON", true},     {".json", true},
      {"x.Json", true},          {"board.txt", false},      {"board.json.txt", false},
      {"json", false},           {"/tmp/board.jso", false}, {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_json_path(path), expected) << path;
}

// The contents hold a multi-byte UTF-8 sequence and a trailing newline, both returned byte for
// byte, and the upper-case suffix still passes the check.
TEST(ReadTextFile, ReadsJsonFilesWhateverTheCaseOfTheirSuffix) {
  TempDir dir;
  const std::string contents = "{\"format\":\"zarn-board-export\",\"name\":\"caf\xC3\xA9\"}\n";
  write_file(dir / "Export.JSON", contents);
  auto read = read_text_file(dir / "Export.JSON");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, contents);
}

// The failures follow the order read_text_file checks them in: the suffix before any open, then
// the open's errno text, then UTF-8 validity, then nesting depth, where 100000 opening brackets
// exceed the 128-level limit.
TEST(ReadTextFile, RefusalsAndFailures) {
  TempDir dir;
  write_file(dir / "board.txt", "{}");
  write_file(dir / "broken.json", "{\"name\":\"caf\xE9\"}");

  auto not_json = read_text_file(dir / "board.txt");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error(), "Imports must be .json files.");

  auto invalid = read_text_file(dir / "broken.json");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(),
            "Failed to read " + (dir / "broken.json") + ": the contents are not valid UTF-8");

  auto missing = read_text_file(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to read " + (dir / "missing.json") + ": No such file or directory");

  write_file(dir / "deep.json", std::string(100000, '['));
  auto deep = read_text_file(dir / "deep.json");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "Failed to read " + (dir / "deep.json") +
                              ": the contents are nested more than 128 levels deep");
}

// The second, shorter write must leave no tail of the first; the 0640 set between the writes
// survives because replace_file copies the old mode onto the temporary; and only out.json remains
// once the temporary is renamed over it.
TEST(WriteTextFile, CreatesAndCompletelyReplacesLeavingNothingElseBehind) {
  TempDir dir;
  const std::string path = dir / "out.json";
  ASSERT_TRUE(write_text_file(path, "{\"long\":\"a much longer first version\"}"));
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(write_text_file(path, "{}"));

  EXPECT_EQ(read_file(path), "{}");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "a replaced file keeps its permissions";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"out.json"});
}

// replace_file resolves the link with realpath and renames onto real.json, so link.json stays a
// link and its target gets the new text.
TEST(WriteTextFile, WritesThroughALinkToItsTarget) {
  TempDir dir;
  write_file(dir / "real.json", "old");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_TRUE(write_text_file(dir / "link.json", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(dir / "real.json"), "new");
}

// With no parent folder the temporary file cannot be created, so the error carries that open's
// ENOENT text and nothing, neither a folder nor a temporary, is left.
TEST(WriteTextFile, RefusalsAndFailures) {
  TempDir dir;
  auto not_json = write_text_file(dir / "board.txt", "{}");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error(), "Exports must use a .json path.");
  EXPECT_FALSE(fs::exists(dir / "board.txt"));

  const std::string orphan = dir / "missing/out.json";
  auto no_parent = write_text_file(orphan, "{}");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "Failed to write " + orphan + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0)
      << "no temporary file is left behind";
}

// A FIFO would hold the call (and, before, the door it came through) until someone wrote to it;
// a device or a folder is no file to import or replace either. Each is refused at once and left
// as it was.
TEST(JsonFiles, RefuseAnythingButARegularFileWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  // write_text_file checks with stat, which follows the link, so it is the device behind it that
  // gets refused.
  fs::create_symlink("/dev/null", dir / "device.json");
  for (const char* name : {"fifo.json", "folder.json", "device.json"}) {
    const std::string path = dir / name;
    // Reading runs on its own thread so that a blocking open or read shows up as a timeout instead
    // of hanging the test.
    auto reading = std::async(std::launch::async, [&path] { return read_text_file(path); });
    if (reading.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      // Let the stuck read go before failing, so the test ends.
      UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      FAIL() << "reading " << name << " waited";
    }
    const auto read = reading.get();
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), "Not a regular file: " + path);

    const auto written = write_text_file(path, "{}");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), "Not a regular file: " + path);
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.json"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
      << "no temporary file is left behind";
}

// write_text_file prints null on success; read_text_file prints the contents as one JSON string,
// hence the comparison with Json(board); list_directory prints each entry as an object with name,
// path and is_dir.
TEST(FileCommands, ExportThenImportThroughZarnCall) {
  TempDir dir;
  const std::string path = dir / "board.json";
  const std::string board = "{\"format\":\"zarn-board-export\",\"version\":1}";
  auto written = testing::run_zarn(
      {"call", "write_text_file", Json{{"path", path}, {"contents", board}}.dump()});
  ASSERT_EQ(written.exit_code, 0) << written.standard_error;
  EXPECT_EQ(written.standard_output, "null\n");
  auto read = testing::run_zarn({"call", "read_text_file", Json{{"path", path}}.dump()});
  ASSERT_EQ(read.exit_code, 0) << read.standard_error;
  EXPECT_EQ(Json::parse(read.standard_output), Json(board));
  auto listed = testing::run_zarn({"call", "list_directory", Json{{"path", dir.path()}}.dump()});
  ASSERT_EQ(listed.exit_code, 0) << listed.standard_error;
  EXPECT_EQ(
      listed.standard_output,
      Json::array({Json{{"name", "board.json"}, {"path", path}, {"is_dir", false}}}).dump() + "\n");
}

}  // namespace
}  // namespace zarn
