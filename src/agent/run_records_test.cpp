// The agent run records: kept until acknowledged, on disk as well as in memory, and carried over
// a stop of the process that ran them.
#include "agent/run_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/non_regular_files.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// has_changes follows success, so a successful completion reads as one that changed files.
AgentComplete completion(const std::string& card_id, bool success, const std::string& message) {
  AgentComplete complete;
  complete.card_id = card_id;
  complete.success = success;
  complete.message = message;
  complete.has_changes = success;
  return complete;
}

// Sorted, so a test can compare a folder's contents with one fixed list.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class RunRecordsTest : public ::testing::Test {
 protected:
  // Owners named in `running_owners` count as live processes; every other one has ended.
  std::unique_ptr<AgentRunRecords> records(const std::string& owner) {
    // The owner check and the clock read the fixture's fields when called, so a test can end a
    // process or move time after the records are built.
    return std::make_unique<AgentRunRecords>(
        events, folder, owner,
        [this](std::string_view name) { return running_owners.count(std::string(name)) > 0; },
        [this] { return now; });
  }

  // Reads the file straight from disk, to check what a save has actually written.
  Json file_of(const std::string& owner) {
    return Json::parse(testing::read_file(folder / (owner + ".json")));
  }

  TempDir temp;
  const fs::path folder = temp / "agent-runs";
  EventSink events;
  std::set<std::string> running_owners;
  int64_t now = 1000;  // the core's clock, in milliseconds
};

// Uses start time 1000 to show that finish and acknowledge match both card and start.
TEST_F(RunRecordsTest, AFinishedRunStaysUntilOneAcknowledgementTakesIt) {
  auto runs = records("10-1");
  ASSERT_TRUE(runs->start("c1", "/p", 1000));
  ASSERT_EQ(runs->list().size(), 1u);
  EXPECT_FALSE(runs->list()[0].outcome.has_value());
  EXPECT_EQ(file_of("10-1")["runs"][0]["started_at"], 1000);
  EXPECT_FALSE(runs->acknowledge("c1", 1000)) << "a run still going cannot be taken";

  // The finish at 999 matches no run, so the run at 1000 stays going.
  runs->finish(999, completion("c1", true, "done"));
  EXPECT_FALSE(runs->list()[0].outcome.has_value()) << "the end of another run of the card";
  runs->finish(1000, completion("c1", true, "done"));
  ASSERT_TRUE(runs->list()[0].outcome.has_value());
  EXPECT_EQ(runs->list()[0].outcome->message, "done");
  EXPECT_EQ(file_of("10-1")["runs"][0]["outcome"]["message"], "done");

  EXPECT_FALSE(runs->acknowledge("c1", 999));
  EXPECT_FALSE(runs->acknowledge("c2", 1000));
  EXPECT_TRUE(runs->acknowledge("c1", 1000));
  EXPECT_FALSE(runs->acknowledge("c1", 1000)) << "a second page must not apply it again";
  EXPECT_TRUE(runs->list().empty());
  // An empty list makes save_locked remove the file rather than write an empty one.
  EXPECT_TRUE(files_in(folder).empty()) << "no records, no file";
}

TEST_F(RunRecordsTest, ANewRunOfACardReplacesWhatWasKeptForIt) {
  auto runs = records("10-1");
  ASSERT_TRUE(runs->start("c1", "/p", 1000));
  runs->finish(1000, completion("c1", false, "boom"));
  ASSERT_TRUE(runs->start("c2", "/p", 1500));
  // Replaces c1's failed outcome, so c2 ends up listed first by its earlier start.
  ASSERT_TRUE(runs->start("c1", "/p", 2000));
  const auto listed = runs->list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].card_id, "c2");
  EXPECT_EQ(listed[1].card_id, "c1");
  EXPECT_EQ(listed[1].started_at, 2000);
  EXPECT_FALSE(listed[1].outcome.has_value());

  // abandon removes only the unfinished run at 2000; c2 is left untouched.
  runs->abandon("c1", 2000);
  ASSERT_EQ(runs->list().size(), 1u);
  EXPECT_EQ(runs->list()[0].card_id, "c2");
}

TEST_F(RunRecordsTest, ASecondStartOfACardWhoseRunGoesIsRefused) {
  auto runs = records("10-1");
  ASSERT_TRUE(runs->start("c1", "/p", 1000));
  const Status second = runs->start("c1", "/p", 1001);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "An agent is already running for this task.");
  ASSERT_EQ(runs->list().size(), 1u);
  EXPECT_EQ(runs->list()[0].started_at, 1000) << "the run going stays the card's run";
  EXPECT_TRUE(runs->start("c2", "/p", 1002)) << "another card starts";

  runs->finish(1000, completion("c1", true, "done"));
  EXPECT_TRUE(runs->start("c1", "/p", 1003)) << "once the run has ended the card starts again";

  // A run asked to stop may still be ending when its card is started again: the start wins.
  runs->stopping("c1");
  // The stopping mark lets this start replace the run at 1003.
  ASSERT_TRUE(runs->start("c1", "/p", 1004));
  // Arrives after the replacement, so it matches no run and changes nothing.
  runs->finish(1003, completion("c1", false, "Cancelled by user"));
  ASSERT_EQ(runs->list().size(), 2u);
  EXPECT_EQ(runs->list()[1].started_at, 1004);
  EXPECT_FALSE(runs->list()[1].outcome.has_value());
  EXPECT_FALSE(runs->start("c1", "/p", 1005)) << "the new run holds the card again";

  // Asking a card without a going run to stop leaves nothing behind for its next run.
  runs->finish(1004, completion("c1", true, "done"));
  // c1 has no going run here, so stopping() marks nothing and the next start holds the card.
  runs->stopping("c1");
  ASSERT_TRUE(runs->start("c1", "/p", 1006));
  EXPECT_FALSE(runs->start("c1", "/p", 1007));
}

TEST_F(RunRecordsTest, OutcomesNoPageTakesAreDroppedByAgeAndCountButRunsGoingStay) {
  auto cards_of = [](const std::vector<AgentRun>& listed) {
    std::vector<std::string> cards;
    for (const auto& run : listed) cards.push_back(run.card_id);
    return cards;
  };
  auto runs = records("10-1");
  ASSERT_TRUE(runs->start("going", "/p", 1000));
  ASSERT_TRUE(runs->start("old", "/p", 1001));
  runs->finish(1001, completion("old", true, "done"));
  // oldest_kept is now 1001, and "old" started at 1001 is not before it, so it stays.
  now = 1001 + kFinishedRunKeepMs;
  ASSERT_TRUE(runs->start("week later", "/p", now));
  EXPECT_EQ(cards_of(runs->list()), (std::vector<std::string>{"going", "old", "week later"}))
      << "kept for exactly the keeping time";
  // oldest_kept becomes 1002, and the next start's prune drops "old"; "going" stays though it
  // started earlier.
  ++now;
  ASSERT_TRUE(runs->start("recent", "/p", now));
  EXPECT_EQ(cards_of(runs->list()), (std::vector<std::string>{"going", "week later", "recent"}));
  EXPECT_EQ(file_of("10-1")["runs"].size(), 3u);

  // Past the count kept, the finished runs of the oldest starts go first, whatever order they
  // were recorded in.
  const int64_t base = 2000 + kFinishedRunKeepMs;
  for (size_t i = 0; i <= kFinishedRunsKept; ++i) {
    const std::string card = "c" + std::to_string(i);
    // c0 starts at base + 50 and c50 at base, so the oldest start is recorded last.
    const int64_t started_at = base + static_cast<int64_t>(kFinishedRunsKept - i);
    ASSERT_TRUE(runs->start(card, "/p", started_at));
    runs->finish(started_at, completion(card, true, "done"));
  }
  const auto listed = runs->list();
  // 51 outcomes exceed the 50 kept by one, so c50 is dropped as soon as it finishes; with the
  // three unfinished runs, 53 are left.
  ASSERT_EQ(listed.size(), kFinishedRunsKept + 3);
  EXPECT_EQ(cards_of(listed)[0], "going");
  EXPECT_EQ(cards_of(listed)[1], "week later");
  EXPECT_EQ(cards_of(listed)[2], "recent");
  EXPECT_EQ(cards_of(listed)[3], "c" + std::to_string(kFinishedRunsKept - 1))
      << "c" << kFinishedRunsKept << ", started first though recorded last, was dropped";
}

// A start time is whatever the page sent; only the core's clock ages outcomes.
TEST(RunRecordClockTest, AStartDatedInTheFutureDropsNoOtherOutcome) {
  EventSink events;
  // An empty folder skips the disk, and the default clock is the system one, so start times are
  // set around the real time.
  AgentRunRecords runs(events, {});
  const int64_t now = AgentRunRecords::system_now_ms();
  for (const std::string card : {"first", "second"}) {
    ASSERT_TRUE(runs.start(card, "/p", now));
    runs.finish(now, completion(card, true, "done"));
  }
  const int64_t eight_days = 8LL * 24 * 60 * 60 * 1000;
  // Unfinished, so prune never considers it whatever its date.
  ASSERT_TRUE(runs.start("from the future", "/p", now + eight_days));
  const auto listed = runs.list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].outcome->message, "done");
  EXPECT_EQ(listed[1].outcome->message, "done");
  EXPECT_EQ(listed[2].card_id, "from the future");

  // An outcome does age by that clock: one started eight days ago goes.
  ASSERT_TRUE(runs.start("last week", "/p", now - eight_days));
  // Started eight days before the system clock, more than kFinishedRunKeepMs ago, so the prune
  // inside finish drops it at once.
  runs.finish(now - eight_days, completion("last week", true, "done"));
  EXPECT_EQ(runs.list().size(), 3u);
}

TEST_F(RunRecordsTest, TheOutputOfARunIsKeptAsItsTail) {
  auto runs = records("10-1");
  ASSERT_TRUE(runs->start("c1", "/p", 1000));
  events.emit_output(kAgentOutputEvent, "c1", "first\n");
  events.emit_output(kAgentOutputEvent, "other", "not ours\n");
  events.emit_output(kAgentOutputEvent, "c1", "second\n");
  EXPECT_EQ(runs->list()[0].log_tail, "first\nsecond\n");

  // A flood keeps only the newest bytes, cut at a character boundary.
  const std::string wide = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n";
  // 5000 lines of 19 bytes plus 23 bytes of other text come to 95,023, under the 96,000 at which
  // on_output cuts, so the cut here comes from finish.
  for (int i = 0; i < 5000; ++i) {
    events.emit_output(kAgentOutputEvent, "c1", wide);
  }
  events.emit_output(kAgentOutputEvent, "c1", "last line\n");
  runs->finish(1000, completion("c1", true, "done"));
  // Ignored, since on_output only feeds runs without an outcome.
  events.emit_output(kAgentOutputEvent, "c1", "after the end\n");
  const std::string tail = runs->list()[0].log_tail;
  EXPECT_LE(tail.size(), kRunLogTailBytes);
  EXPECT_GT(tail.size(), kRunLogTailBytes - 4);
  EXPECT_TRUE(tail.ends_with("last line\n"));
  EXPECT_EQ(static_cast<unsigned char>(tail[0]) & 0xC0, 0xC0) << "begins with a whole character";
  EXPECT_EQ(file_of("10-1")["runs"][0]["log_tail"], tail);
}

TEST_F(RunRecordsTest, ARestartReportsTheRunsOfAStoppedProcess) {
  {
    auto first = records("10-1");
    ASSERT_TRUE(first->start("going", "/p", 1000));
    events.emit_output(kAgentOutputEvent, "going", "half done\n");
    ASSERT_TRUE(first->start("finished", "/p", 1100));
    first->finish(1100, completion("finished", true, "done"));
    ASSERT_TRUE(first->start("stopping", "/p", 1200));
    // "going" has output that the file, written at its start, lacks, so this call saves it.
    first->stop_recording_ends();
    // The session closed by the stop ends its run as cancelled: that is no user's cancel.
    AgentComplete cancelled = completion("stopping", false, "Cancelled by user");
    cancelled.cancelled = true;
    // Ignored because ends are no longer recorded; "stopping" stays unfinished in the file.
    first->finish(1200, cancelled);
  }
  // A name starting with a dot and not ending in ".json" has no holder, so adoption never reads
  // it; the test expects it gone once the next process has built its records.
  testing::write_file(folder / ".10-1.json.AbC123", "half a write");

  // Nothing is in running_owners, so "10-1" counts as ended and this constructor adopts its file.
  auto second = records("20-1");
  const auto listed = second->list();
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& run : listed) ASSERT_TRUE(run.outcome.has_value()) << run.card_id;
  EXPECT_EQ(listed[0].card_id, "going");
  EXPECT_FALSE(listed[0].outcome->success);
  EXPECT_FALSE(listed[0].outcome->cancelled);
  EXPECT_EQ(listed[0].outcome->message, kStoppedWhileRunning);
  EXPECT_EQ(listed[0].outcome->card_id, "going");
  EXPECT_EQ(listed[0].log_tail, "half done\n") << "the output up to the stop";
  EXPECT_EQ(listed[1].outcome->message, "done");
  EXPECT_TRUE(listed[1].outcome->success);
  EXPECT_EQ(listed[2].outcome->message, kStoppedWhileRunning);
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"20-1.json"})
      << "the old file is taken over whole, the interrupted write cleared";

  EXPECT_TRUE(second->acknowledge("going", 1000));
  second.reset();
  // Adopts 20-1.json, which holds the two runs left after the acknowledgement.
  auto third = records("30-1");
  EXPECT_EQ(third->list().size(), 2u) << "what is acknowledged stays acknowledged";
}

TEST_F(RunRecordsTest, TheFilesOfProcessesStillRunningAreLeftAlone) {
  running_owners = {"10-1"};
  auto first = records("10-1");
  ASSERT_TRUE(first->start("c1", "/p", 1000));
  auto second = records("20-1");
  // 10-1 counts as running, so its file is not adopted.
  EXPECT_TRUE(second->list().empty());
  EXPECT_EQ(first->list().size(), 1u);
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"10-1.json"});

  // Once it has ended, the next listing takes its runs over.
  running_owners.clear();
  // Its tail is empty, so nothing is saved; the file still holds the run as written at its start.
  first->stop_recording_ends();
  // The listing adopts the file now that 10-1 counts as ended, and reports the unfinished run as
  // stopped.
  ASSERT_EQ(second->list().size(), 1u);
  EXPECT_EQ(second->list()[0].outcome->message, kStoppedWhileRunning);
}

TEST_F(RunRecordsTest, AnUnreadableFileOfAnEndedProcessIsDroppedNotFatal) {
  fs::create_directories(folder);
  // Not valid JSON: the record holds nothing to read.
  testing::write_file(folder / "10-1.json", "{not json");
  // Parsed as it stands, this would take the stack far past its end.
  testing::write_file(folder / "11-1.json", std::string(100000, '['));
  // Has no holder, so adoption never renames or reads it.
  testing::write_file(folder / "notes.txt", "someone else's");
  auto runs = records("20-1");
  EXPECT_TRUE(runs->list().empty());
  // Both files are claimed and deleted after yielding no runs; with no runs, no 20-1.json is
  // written.
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"notes.txt"});
}

// A FIFO in a record's place once held every start of Zarn in open(); now nothing but a regular
// file is read as records, in either name an ended process's file can have.
TEST(RunRecordFilesTest, SomethingOtherThanAFileInARecordsPlaceIsLeftAloneWithoutWaiting) {
  // A well-formed record, so only the kind of the entry keeps it from being listed.
  const std::string records =
      R"({"runs":[{"card_id":"planted","project_path":"/p","started_at":1000,"outcome":null,)"
      R"("log_tail":""}]})";
  for (const auto& non_regular : testing::non_regular_files()) {
    // The plain name and the claim name both have a holder (10-1 and 11-1) that the check below
    // treats as ended.
    for (const std::string name : {"10-1.json", "10-1.json.claimed-11-1"}) {
      SCOPED_TRACE(non_regular.what + " at " + name);
      TempDir temp;
      const fs::path folder = temp / "agent-runs";
      non_regular.make(folder / name, records);
      EventSink events;
      std::vector<AgentRun> listed;
      const bool ended = testing::ends_without_waiting(
          [&] {
            AgentRunRecords runs(events, folder, "20-1", [](std::string_view) { return false; });
            listed = runs.list();
          },
          temp.path());
      EXPECT_TRUE(ended);
      EXPECT_TRUE(listed.empty());
      // symlink_status also finds a dangling link, so the entry itself must still be in place.
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name)));
    }
  }
}

TEST(RunRecordOwnerTest, ThisProcessRunsAndAnEndedOneDoesNot) {
  EXPECT_TRUE(AgentRunRecords::process_owner_running(AgentRunRecords::this_process_owner()));
  const struct {
    std::string owner;
  } ended[] = {{"999999999-7"}, {"0-5"}, {"abc"}, {"12"}, {"-3-4"}, {""}};
  for (const auto& [owner] : ended) {
    EXPECT_FALSE(AgentRunRecords::process_owner_running(owner)) << owner;
  }
}

TEST(RunRecordMemoryTest, WithoutAFolderRecordsLiveInMemoryOnly) {
  EventSink events;
  // An empty folder skips adoption and every save, so nothing is written anywhere.
  AgentRunRecords runs(events, {});
  const int64_t now = AgentRunRecords::system_now_ms();
  ASSERT_TRUE(runs.start("c1", "/p", now));
  runs.finish(now, completion("c1", true, "done"));
  EXPECT_EQ(runs.list().size(), 1u);
  EXPECT_TRUE(runs.acknowledge("c1", now));
}

}  // namespace
}  // namespace zarn
