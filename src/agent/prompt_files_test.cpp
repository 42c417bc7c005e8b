/*
 * Tests write_prompt_file and remove_leftover_prompt_files inside a fresh temporary runtime folder
 * set through XDG_RUNTIME_DIR. They check the names, modes and owners of the private folder, the
 * process folder and the files, and that a card's next file replaces its last one. They check that
 * files, FIFOs or a folder already placed at the expected names are neither read, written nor
 * waited on. They also check that clean-up removes only folders whose flock is free. Each test
 * gets its own runtime folder, so the private path it expects is zarn-<euid> inside that folder.
 */
#include "agent/prompt_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/test_support.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

struct stat status_of(const std::string& path) {
  struct stat info {};
  // lstat judges a symlink as itself; a failure is reported with the path, and the zeroed info is
  // returned.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class PromptFilesTest : public ::testing::Test {
 protected:
  TempDir runtime;
  ScopedEnv runtime_variable{"XDG_RUNTIME_DIR", runtime.path()};
  // Built from the runtime folder and the effective uid: uid 1000 gives <runtime>/zarn-1000.
  const std::string private_path = runtime / ("zarn-" + std::to_string(::geteuid()));
};

TEST_F(PromptFilesTest, EachPromptGetsANewPrivateFileNobodyCanGuess) {
  auto first = write_prompt_file("c1", "secret one");
  auto other_card = write_prompt_file("c2", "two");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(other_card) << other_card.error();

  // 32 hex digits, the 16 random bytes of the name in hex.
  const std::regex name(R"(zarn-prompt-c1-[0-9a-f]{32}\.txt)");
  const fs::path file(*first);
  EXPECT_TRUE(std::regex_match(file.filename().string(), name)) << *first;
  EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(),
                               std::regex(R"(prompts-[0-9a-f]{32})")))
      << *first;
  EXPECT_EQ(file.parent_path().parent_path().string(), private_path);
  EXPECT_EQ(testing::read_file(*first), "secret one");
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
           {*first, 0600}, {file.parent_path(), 0700}, {private_path, 0700}}) {
    const struct stat info = status_of(path);
    // Masking with 07777 keeps the permission bits and drops the file type, so 0600 and 0700
    // compare directly.
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
    EXPECT_EQ(info.st_uid, ::geteuid()) << path;
  }

  // The card's next prompt replaces its last one; other cards keep theirs.
  auto next = write_prompt_file("c1", "secret three");
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, *first);
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_EQ(testing::read_file(*next), "secret three");
  EXPECT_EQ(testing::read_file(*other_card), "two");
}

// What another user can place in a shared temporary folder: a file or a FIFO at the name prompt
// files once had, or a whole folder at the private folder's name.
TEST_F(PromptFilesTest, NothingPlantedIsReadReplacedOrWaitedFor) {
  TempDir shared;
  // With XDG_RUNTIME_DIR unset and TMPDIR set, the prefix checked below shows that the private
  // folder is placed under TMPDIR.
  ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv temporary{"TMPDIR", shared.path()};
  const std::string planted_file = shared / "zarn-prompt-c1.txt";
  const std::string planted_fifo = shared / "zarn-prompt-c2.txt";
  testing::write_file(planted_file, "run the attacker's text");
  ASSERT_EQ(::mkfifo(planted_fifo.c_str(), 0666), 0);

  // Card c1 meets a plain file and c2 a FIFO at the old flat names; both writes still land in the
  // private folder. Because the test finishes, no write blocked on the FIFO.
  for (const std::string card : {"c1", "c2"}) {
    auto written = write_prompt_file(card, "mine");
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(written->starts_with(shared / ("zarn-" + std::to_string(::geteuid())) + "/"));
    EXPECT_EQ(testing::read_file(*written), "mine");
  }
  EXPECT_EQ(testing::read_file(planted_file), "run the attacker's text");
  // The FIFO is still a FIFO, so nothing was created over it.
  EXPECT_TRUE(S_ISFIFO(status_of(planted_fifo).st_mode));

  TempDir hostile;
  ScopedEnv hostile_temporary{"TMPDIR", hostile.path()};
  const std::string foreign = hostile / ("zarn-" + std::to_string(::geteuid()));
  fs::create_directory(foreign);
  ::chmod(foreign.c_str(), 0777);
  ASSERT_EQ(::mkfifo((foreign + "/waiting").c_str(), 0666), 0);
  auto refused = write_prompt_file("c1", "mine");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing Zarn's private folder " + foreign +
                                 ": other users have access to it (mode 0777, expected 0700)");
  EXPECT_EQ(std::distance(fs::directory_iterator(foreign), fs::directory_iterator()), 1)
      << "nothing written into the foreign folder";
}

// The prompt folder another Zarn process would have made: its folder and one prompt file.
std::string plant_process_folder(const std::string& private_path, const std::string& name) {
  // Named like a real process folder, prompts-<name>, so the clean-up's prefix match takes it.
  const std::string folder = private_path + "/prompts-" + name;
  fs::create_directory(folder);
  testing::write_file(folder + "/zarn-prompt-c9-" + name + ".txt", "left behind");
  return folder;
}

TEST_F(PromptFilesTest, TheNextStartRemovesWhatEndedProcessesLeft) {
  auto own = write_prompt_file("c1", "mine");
  ASSERT_TRUE(own) << own.error();
  const std::string ended = plant_process_folder(private_path, "ended");
  const std::string running = plant_process_folder(private_path, "running");
  // A process that still runs holds its folder locked, as flock(1) does here until released;
  // the loop waits until it has taken the lock.
  int release[2];
  // The child's stdin is the pipe's read end: flock(1) holds the lock on the running folder while
  // sh waits for a line, and closing release[1] gives end of file, so sh and flock exit and the
  // lock is freed.
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(release[0], STDIN_FILENO);
    ::close(release[1]);
    ::execlp("flock", "flock", running.c_str(), "sh", "-c", "read line", nullptr);
    ::_exit(127);
  }
  ::close(release[0]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each probe opens a fresh descriptor and tries a lock without waiting; success means the child
  // has not locked the folder yet. The temporary UniqueFd closes at the end of the condition,
  // freeing the probe's lock; the loop gives up after 10 s.
  while (::flock(UniqueFd(::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(),
                 LOCK_EX | LOCK_NB) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Only the folder whose lock is free goes; the child's folder and this process's own, which it
  // holds locked, stay.
  remove_leftover_prompt_files();
  EXPECT_FALSE(fs::exists(ended)) << "an ended process's folder goes, files and all";
  EXPECT_TRUE(fs::exists(running + "/zarn-prompt-c9-running.txt")) << "a running process's stays";
  EXPECT_TRUE(fs::exists(*own)) << "this process's own stays";

  ::close(release[1]);
  // With the child reaped its lock is free, so the second clean-up removes the running folder too.
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  remove_leftover_prompt_files();
  EXPECT_FALSE(fs::exists(running));
  EXPECT_TRUE(fs::exists(*own));
  // The process's own folder is still linked, so its cached entry is reused for the new file.
  auto still_writes = write_prompt_file("c2", "more");
  EXPECT_TRUE(still_writes) << still_writes.error();
}

}  // namespace
}  // namespace zarn
