#include "git/recovery_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/non_regular_files.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

constexpr int64_t kDay = 24 * 60 * 60 * 1000;
constexpr int64_t kNow = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

// A copy made `age_days` before `now` holding `bytes` bytes of patch; answers its folder name.
std::string make_copy(const std::string& root, const std::string& card, int64_t age_days,
                      size_t bytes, int64_t now = kNow) {
  RecoveredWork work;
  work.project_name = "app";
  work.card_id = card;
  work.created_at = now - age_days * kDay;
  work.has_changes = true;
  const std::string folder = root + "/" + recovery_folder_name("app", card, work.created_at);
  write_file(folder + "/recovery.json", Json(work).dump());
  write_file(folder + "/changes.patch", std::string(bytes, 'x'));
  return fs::path(folder).filename().string();
}

std::vector<std::string> card_ids(const std::vector<RecoveredWork>& copies) {
  std::vector<std::string> ids;
  for (const auto& copy : copies) ids.push_back(copy.card_id);
  return ids;
}

TEST(RecoveryStore, NamesCarryProjectCardAndUtcTime) {
  const struct {
    std::string project, card, expected;
  } cases[] = {
      {"app", "42", "app-42-20270115T080000Z"},
      {"my app/ü", "card_1", "my_app___-card_1-20270115T080000Z"},
      {".hidden", "x", "_.hidden-x-20270115T080000Z"},
      {"", "x", "_-x-20270115T080000Z"},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(recovery_folder_name(item.project, item.card, kNow), item.expected) << item.project;
  }
}

TEST(RecoveryStore, ListsNewestFirstAndDeletesOnlyCopies) {
  TempDir data;
  ScopedEnv variable("ZARN_DATA_DIR", data.path());
  EXPECT_TRUE(list_recoveries()->empty()) << "no folder yet, no copies";
  const std::string root = data / "recovery";
  make_copy(root, "old", 3, 10);
  make_copy(root, "new", 1, 10);
  write_file(root + "/stray/notes.txt", "not a copy");
  auto listed = list_recoveries();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(card_ids(*listed), (std::vector<std::string>{"new", "old"}));
  EXPECT_GE((*listed)[0].bytes, 10u);

  for (const std::string id : {"stray", "..", "../recovery", "", ".incoming-x"}) {
    auto refused = delete_recovery(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "No recovered work named " + id + ".");
  }
  EXPECT_TRUE(fs::exists(root + "/stray/notes.txt"));
  ASSERT_TRUE(delete_recovery((*listed)[1].id));
  EXPECT_EQ(card_ids(*list_recoveries()), (std::vector<std::string>{"new"}));
}

// A record that is no file (a FIFO held every listing in open()), or that nests deeper than the
// core parses, makes no copy: the listing skips it and Delete does not find it, both at once.
TEST(RecoveryStore, ARecordThatIsNoFileOrTooDeepIsSkippedWithoutWaiting) {
  RecoveredWork planted;
  planted.project_name = "app";
  planted.card_id = "planted";
  planted.created_at = kNow;
  std::vector<testing::NonRegularFile> records = testing::non_regular_files();
  records.push_back({"a record nested too deeply", [](const std::string& path, const std::string&) {
                       write_file(path, std::string(100000, '['));
                     }});
  for (const auto& record : records) {
    SCOPED_TRACE(record.what);
    TempDir data;
    ScopedEnv variable("ZARN_DATA_DIR", data.path());
    const std::string root = data / "recovery";
    make_copy(root, "kept", 1, 10);
    const std::string id = "app-planted-20270115T080000Z";
    record.make(root + "/" + id + "/recovery.json", Json(planted).dump());
    Result<std::vector<RecoveredWork>> listed = Error{"not listed"};
    Status deleted;
    const bool ended = testing::ends_without_waiting(
        [&] {
          listed = list_recoveries();
          deleted = delete_recovery(id);
        },
        data.path());
    EXPECT_TRUE(ended);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(card_ids(*listed), std::vector<std::string>{"kept"});
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "No recovered work named " + id + ".");
    EXPECT_TRUE(fs::exists(fs::symlink_status(root + "/" + id + "/recovery.json")));
  }
}

TEST(RecoveryStore, PruningDropsOldCopiesAndTheOldestBeyondTheSizeLimit) {
  TempDir root;
  const int64_t now = now_ms();  // the age of incoming folders is their modification time
  const auto today = make_copy(root.path(), "a-today", 0, 10'000, now);
  const auto week = make_copy(root.path(), "b-week", 7, 10'000, now);
  make_copy(root.path(), "c-fortnight", 14, 10'000, now);
  make_copy(root.path(), "d-too-old", 31, 1, now);
  const std::string crashed = root / ".incoming-abc123";
  write_file(crashed + "/changes.patch", "half");
  fs::last_write_time(crashed, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const std::string building = root / ".incoming-def456";
  write_file(building + "/changes.patch", "in progress");

  // Room for two copies of a little over 10 kB: the fortnight-old one goes, and the month-old one.
  EXPECT_EQ(prune_recoveries(root.path(), now, {std::chrono::hours(24 * 30), 25'000}), 2u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".incoming-def456", today, week}));

  // The newest copy stays even when it alone is over the limit.
  EXPECT_EQ(prune_recoveries(root.path(), now, {std::chrono::hours(24 * 30), 10}), 1u);
  EXPECT_TRUE(fs::exists(root / today));
}

// A copy cut short by a kill leaves its incoming folder; the next start removes it at once, while
// a folder another live process is still building stays.
TEST(RecoveryStore, PruningRemovesTheIncomingFoldersOfEndedProcesses) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  TempDir root;
  const std::string killed = root / (".incoming-" + std::to_string(child) + "-abc123");
  write_file(killed + "/ignored-files.tar", "half an archive");
  const std::string own =
      root / incoming_folder_pattern().replace(incoming_folder_pattern().size() - 6, 6, "def456");
  write_file(own + "/changes.patch", "in progress");

  prune_recoveries(root.path(), now_ms());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(own));
}

}  // namespace
}  // namespace zarn
