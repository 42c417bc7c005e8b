// AgentRunRecords: what the core remembers of headless agent runs until a page has taken them.
// A page can reload, close or lose its connection while its agents go on; the board is the
// page's, so the end of a run must wait here until some page has applied it.
//
// Per card it keeps the current run (card, project, start time) and, once that run has ended,
// its outcome: the "agent-complete" payload and the tail of its "agent-output" text (the newest
// kRunLogTailBytes bytes, collected from the event channel while the run goes). An outcome stays
// until a page acknowledges it; acknowledging is what decides which page applies it, so of
// several tabs exactly one does. A new run of a card replaces the outcome kept for the card; while
// a run of the card goes, another is refused, so that of two pages starting the same card at once
// (two tabs taking the same queued card) exactly one starts it. A run asked to stop no longer
// holds its card: it may still be ending when the card is started again.
//
// Outcomes no page ever takes (their card was deleted, their board thrown away) do not pile up:
// whenever a run starts or ends or the records are listed, an outcome of a run started more than
// kFinishedRunKeepMs before now by the core's own clock is dropped, and of more than
// kFinishedRunsKept outcomes those of the oldest starts go. A start time is what the starting
// page sent, so it only tells runs apart and orders them: measured against the newest start, one
// start dated in the future would drop every other outcome. A run still going is never dropped.
//
// Each Zarn process keeps its records in memory and in its own file "<pid>-<start time>.json" in
// `folder` (by default <data directory>/agent-runs), replaced atomically on every start, end and
// acknowledgement; an empty record list leaves no file. A file whose process is no longer
// running is adopted by the next process that builds its records or lists them: it renames the
// file to "<name>.claimed-<its own owner name>" (so that of two processes only one adopts it),
// takes its runs over, saves and deletes the claimed file. A run that was still going in the
// adopted file ended with that process: it is reported as failed with kStoppedWhileRunning, its
// worktree left as it is. Files of processes that still run are never touched.
//
// stop_recording_ends() is called when Zarn begins to stop: the runs that end from then on end
// because Zarn closes their sessions, and stay recorded as running, so the next start reports
// them with kStoppedWhileRunning rather than as cancelled by the user, with their output up to
// the stop (saved then; a process killed outright leaves only what the last save held).
//
// Thread-safe. mutex_ guards runs_, stopping_ and recording_ends_; it is taken inside the event
// channel's lock (the output listener) and never held while emitting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "core/records.h"
#include "util/result.h"

namespace zarn {

inline constexpr std::string_view kStoppedWhileRunning =
    "Zarn stopped while the agent was running.";
inline constexpr size_t kRunLogTailBytes = 48000;
inline constexpr int64_t kFinishedRunKeepMs = 7LL * 24 * 60 * 60 * 1000;
inline constexpr size_t kFinishedRunsKept = 50;

// One run as list_agent_runs answers it; `outcome` is null while the run goes.
struct AgentRun {
  std::string card_id;
  std::string project_path;
  int64_t started_at = 0;  // milliseconds since the epoch, as the starting page gave it
  std::optional<AgentComplete> outcome;
  std::string log_tail;
};

template <>
struct RecordFields<AgentRun> {
  using R = AgentRun;
  static constexpr auto fields =
      std::tuple{Field{"card_id", &R::card_id}, Field{"project_path", &R::project_path},
                 Field{"started_at", &R::started_at}, Field{"outcome", &R::outcome},
                 Field{"log_tail", &R::log_tail}};
};

class AgentRunRecords {
 public:
  // Whether the process named by an owner name ("<pid>-<start time>") still runs.
  using OwnerCheck = std::function<bool(std::string_view owner)>;
  // Milliseconds since the epoch: the clock outcomes age by.
  using Clock = std::function<int64_t()>;

  // An empty `folder` keeps the records in memory only. Adopts the files left by processes that
  // no longer run. Listens to `events` for agent output until destroyed.
  AgentRunRecords(EventSink& events, std::filesystem::path folder,
                  std::string owner = this_process_owner(),
                  OwnerCheck owner_running = process_owner_running, Clock now_ms = system_now_ms);
  ~AgentRunRecords();
  AgentRunRecords(const AgentRunRecords&) = delete;
  AgentRunRecords& operator=(const AgentRunRecords&) = delete;

  // <data directory>/agent-runs, or empty when there is no data directory.
  static std::filesystem::path default_folder();
  static std::string this_process_owner();
  static bool process_owner_running(std::string_view owner);
  static int64_t system_now_ms();

  // Records the card's new run before anything of it is prepared; refused while another run of
  // the card goes.
  Status start(const std::string& card_id, const std::string& project_path, int64_t started_at);
  // Keeps the outcome of the card's run that started at `started_at`; another run of the card, or
  // none, leaves everything as it is.
  void finish(int64_t started_at, const AgentComplete& outcome);
  // The card's run was asked to stop: a new start of the card replaces it.
  void stopping(const std::string& card_id);
  // Forgets a run that never began (its start failed after it was recorded).
  void abandon(const std::string& card_id, int64_t started_at);
  // True when this call removed the finished run: the caller is the one page to apply it.
  // A run still going, or one already acknowledged, answers false.
  bool acknowledge(const std::string& card_id, int64_t started_at);

  // Running and finished-but-unacknowledged runs, oldest start first, after adopting the files
  // of processes that have ended since.
  std::vector<AgentRun> list();

  void stop_recording_ends();

 private:
  void on_output(std::string_view card_id, std::string_view line);
  // Drops outcomes past their keeping time or beyond the count kept; true when any went.
  bool prune_locked();
  void adopt_ended_owners();
  // Writes the records to this process's file (or removes it when there are none); a failure is
  // reported on standard error: the records stay in memory.
  void save_locked();

  EventSink& events_;
  EventSink::ListenerId listener_ = 0;
  const std::filesystem::path folder_;
  const std::string owner_;
  const OwnerCheck owner_running_;
  const Clock now_ms_;

  std::mutex mutex_;  // guards runs_, stopping_ and recording_ends_
  std::vector<AgentRun> runs_;
  // Cards whose going run was asked to stop; in memory only, as a restart ends those runs anyway.
  std::set<std::string> stopping_;
  bool recording_ends_ = true;
};

}  // namespace zarn
