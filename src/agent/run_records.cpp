/*
 * Keeps this process's list of agent runs in memory and mirrors it to a JSON file named after its
 * owner, merging in the files of owners that have ended. Each change (start, finish, abandon,
 * acknowledge) takes mutex_, edits runs_, prunes old outcomes and rewrites the file through
 * save_locked. Output text arrives separately through the event listener into on_output, which
 * only grows the in-memory tail; the tail reaches disk with the next save. Adoption has two
 * phases: a directory scan without the lock renames each ended owner's file to a claim name, then
 * a merge under the lock marks unfinished runs as stopped, saves, and deletes the claims. The
 * constructor adopts once, and list() adopts again before answering.
 */
#include "agent/run_records.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "core/json_nesting.h"
#include "util/atomic_file.h"
#include "util/data_directory.h"
#include "util/process_tree.h"
#include "util/regular_file.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileSuffix = ".json";
// Joined between a file's name and the claiming owner, so a claimed file still names who holds it.
constexpr std::string_view kClaimMark = ".claimed-";

// Succeeds only when the whole text is one number: "12a" fails on the trailing byte, and an empty
// text fails because from_chars reports an error.
template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The owner whose process holds a file: "<owner>.json", or "<anything>.claimed-<owner>" for a
// file that process took over. Empty for names of neither form (temporary files, strangers).
std::string holder_of(const std::string& name) {
  // rfind takes the last mark, so a file claimed twice names its latest claimer:
  // "10-1.json.claimed-11-1" gives "11-1".
  if (const size_t claim = name.rfind(kClaimMark); claim != std::string::npos) {
    return name.substr(claim + kClaimMark.size());
  }
  // "10-1.json" gives "10-1"; a bare ".json" is not longer than the suffix, and a leading dot
  // excludes hidden names such as ".10-1.json", so both give an empty holder.
  if (name.size() > kFileSuffix.size() && name.ends_with(kFileSuffix) && name.front() != '.') {
    return name.substr(0, name.size() - kFileSuffix.size());
  }
  return {};
}

// Keeps the newest `limit` bytes, cut so that the text still begins with a whole UTF-8
// character.
void keep_tail(std::string& text, size_t limit) {
  // A cut is only made when the text is over the limit; shorter text is left whole.
  if (text.size() <= limit) return;
  // With 10 bytes and a limit of 4, the cut starts at byte 6; any continuation bytes (10xxxxxx)
  // there are skipped, so the result can be up to three bytes shorter than the limit.
  size_t cut = text.size() - limit;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  text.erase(0, cut);
}

// Any failure yields an empty list after a note on standard error, so the caller goes on to delete
// the claimed file either way.
std::vector<AgentRun> read_runs(const fs::path& path) {
  std::vector<AgentRun> runs;
  auto text = read_regular_file(path);
  // Covers both a read error and a read that found no file, which is reported as "the file is
  // gone".
  if (!text || !*text) {
    std::fprintf(stderr, "Ignoring unreadable agent run records in %s: %s\n", path.c_str(),
                 text ? "the file is gone" : text.error().c_str());
    return runs;
  }
  auto parsed = parse_json_file_text(**text);
  if (!parsed) {
    std::fprintf(stderr, "Ignoring unreadable agent run records in %s: they are %s\n", path.c_str(),
                 parsed.error().c_str());
    return runs;
  }
  // Only the shape {"runs": [ ... ]} is accepted; anything else counts as unreadable.
  if (!parsed->is_object() || !parsed->contains("runs") || !(*parsed)["runs"].is_array()) {
    std::fprintf(stderr, "Ignoring unreadable agent run records in %s\n", path.c_str());
    return runs;
  }
  for (const auto& item : (*parsed)["runs"]) {
    // Each record converts on its own, so one malformed entry loses only itself.
    try {
      runs.push_back(item.get<AgentRun>());
    } catch (const Json::exception&) {
      std::fprintf(stderr, "Ignoring an unreadable agent run record in %s\n", path.c_str());
    }
  }
  return runs;
}

// Stands in for the completion a run never sent because its process ended; fields other than these
// keep their defaults.
AgentComplete stopped_outcome(const std::string& card_id) {
  AgentComplete outcome;
  outcome.card_id = card_id;
  outcome.success = false;
  outcome.message = std::string(kStoppedWhileRunning);
  return outcome;
}

}  // namespace

AgentRunRecords::AgentRunRecords(EventSink& events, fs::path folder, std::string owner,
                                 OwnerCheck owner_running, Clock now_ms)
    : events_(events),
      folder_(std::move(folder)),
      owner_(std::move(owner)),
      owner_running_(std::move(owner_running)),
      now_ms_(std::move(now_ms)) {
  if (!folder_.empty()) {
    // Adoption happens before the listener exists, so no output event can reach on_output while
    // adopted runs are merged.
    remove_interrupted_writes(folder_);
    adopt_ended_owners();
  }
  // The lambda captures this, which is why the destructor must unsubscribe before the object goes
  // away.
  listener_ = events_.subscribe([this](const CoreEvent& event) {
    if (event.name == kAgentOutputEvent && event.is_output()) on_output(event.card_id, event.text);
  });
}

AgentRunRecords::~AgentRunRecords() {
  events_.unsubscribe(listener_);
}

// An empty result, passed to the constructor, gives records kept in memory only.
fs::path AgentRunRecords::default_folder() {
  auto directory = data_directory();
  if (!directory) return {};
  return *directory / "agent-runs";
}

std::string AgentRunRecords::this_process_owner() {
  const pid_t pid = ::getpid();
  // Pairing the pid with its start time keeps a later process that reuses the pid from passing for
  // this one.
  return std::to_string(pid) + "-" + std::to_string(process_start_time(pid));
}

int64_t AgentRunRecords::system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// For "123-456", only a process 123 whose start time is 456 counts as running; a missing dash, a
// non-numeric part, pid 0 or a start time of 0 all answer false.
bool AgentRunRecords::process_owner_running(std::string_view owner) {
  const size_t dash = owner.find('-');
  if (dash == std::string_view::npos) return false;
  pid_t pid = 0;
  uint64_t start_time = 0;
  if (!parse_number(owner.substr(0, dash), pid) ||
      !parse_number(owner.substr(dash + 1), start_time) || pid <= 0 || start_time == 0) {
    return false;
  }
  return process_start_time(pid) == start_time;
}

Status AgentRunRecords::start(const std::string& card_id, const std::string& project_path,
                              int64_t started_at) {
  std::lock_guard lock(mutex_);
  const bool going = std::any_of(runs_.begin(), runs_.end(), [&](const AgentRun& run) {
    return run.card_id == card_id && !run.outcome;
  });
  // A going run of the card blocks a start unless stopping() marked it; a marked run is replaced.
  if (going && !stopping_.contains(card_id)) {
    return Error{"An agent is already running for this task."};
  }
  stopping_.erase(card_id);
  // Removes every record of the card (a kept outcome or the run being stopped), so each card has
  // at most one run.
  std::erase_if(runs_, [&](const AgentRun& run) { return run.card_id == card_id; });
  runs_.push_back(AgentRun{card_id, project_path, started_at, std::nullopt, {}});
  prune_locked();
  save_locked();
  return {};
}

void AgentRunRecords::finish(int64_t started_at, const AgentComplete& outcome) {
  std::lock_guard lock(mutex_);
  // After stop_recording_ends() the run stays unfinished, so an adopting process later reports it
  // as stopped.
  if (!recording_ends_) return;
  for (auto& run : runs_) {
    if (run.card_id == outcome.card_id && run.started_at == started_at && !run.outcome) {
      stopping_.erase(run.card_id);
      // The tail is trimmed to its final size once, as it freezes.
      keep_tail(run.log_tail, kRunLogTailBytes);
      run.outcome = outcome;
      prune_locked();
      save_locked();
      return;
    }
  }
}

void AgentRunRecords::stopping(const std::string& card_id) {
  std::lock_guard lock(mutex_);
  const bool going = std::any_of(runs_.begin(), runs_.end(), [&](const AgentRun& run) {
    return run.card_id == card_id && !run.outcome;
  });
  // Only a going run is marked; otherwise a later finish would never clear the mark, and it would
  // let a second start through.
  if (going) stopping_.insert(card_id);
}

void AgentRunRecords::abandon(const std::string& card_id, int64_t started_at) {
  std::lock_guard lock(mutex_);
  // Only an unfinished run matching both card and start is removed; a finished outcome is left for
  // acknowledge.
  const auto removed = std::erase_if(runs_, [&](const AgentRun& run) {
    return run.card_id == card_id && run.started_at == started_at && !run.outcome;
  });
  if (removed > 0) save_locked();
}

bool AgentRunRecords::acknowledge(const std::string& card_id, int64_t started_at) {
  std::lock_guard lock(mutex_);
  const auto removed = std::erase_if(runs_, [&](const AgentRun& run) {
    return run.card_id == card_id && run.started_at == started_at && run.outcome;
  });
  if (removed == 0) return false;
  save_locked();
  return true;
}

std::vector<AgentRun> AgentRunRecords::list() {
  // Adoption takes mutex_ itself, and only after its filesystem work, so it runs before the lock
  // here.
  if (!folder_.empty()) adopt_ended_owners();
  std::lock_guard lock(mutex_);
  if (prune_locked()) save_locked();
  // The copy is trimmed, not runs_: the stored tail of a going run may hold up to twice the limit
  // between cuts.
  std::vector<AgentRun> runs = runs_;
  for (auto& run : runs) keep_tail(run.log_tail, kRunLogTailBytes);
  // Stable, so runs with equal start times keep the order they are stored in.
  std::stable_sort(runs.begin(), runs.end(), [](const AgentRun& a, const AgentRun& b) {
    return a.started_at < b.started_at;
  });
  return runs;
}

void AgentRunRecords::stop_recording_ends() {
  std::lock_guard lock(mutex_);
  recording_ends_ = false;
  // The file has each going run's output as of its start only; the next start shows the output
  // so far with the run's end.
  const bool going = std::any_of(runs_.begin(), runs_.end(), [](const AgentRun& run) {
    return !run.outcome && !run.log_tail.empty();
  });
  if (going) save_locked();
}

void AgentRunRecords::on_output(std::string_view card_id, std::string_view line) {
  std::lock_guard lock(mutex_);
  for (auto& run : runs_) {
    // start leaves at most one run per card, so the first unfinished match is the only one.
    if (run.outcome || run.card_id != card_id) continue;
    run.log_tail += line;
    // Cut back only at twice the limit: cutting at every line would move the whole tail once
    // per line, inside the event channel's lock that every output event waits for.
    if (run.log_tail.size() > 2 * kRunLogTailBytes) keep_tail(run.log_tail, kRunLogTailBytes);
    return;
  }
}

bool AgentRunRecords::prune_locked() {
  if (runs_.empty()) return false;
  // Example: at now = 1002 + kFinishedRunKeepMs, oldest_kept is 1002, so an outcome started at
  // 1001 goes and one started at 1002 stays.
  const int64_t oldest_kept = now_ms_() - kFinishedRunKeepMs;
  const size_t before = runs_.size();
  std::erase_if(runs_,
                [&](const AgentRun& run) { return run.outcome && run.started_at < oldest_kept; });
  std::vector<size_t> finished;
  for (size_t index = 0; index < runs_.size(); ++index) {
    if (runs_[index].outcome) finished.push_back(index);
  }
  // With 51 outcomes and 50 kept, rank 0 (the oldest start) is dropped, whatever its place in
  // runs_.
  if (finished.size() > kFinishedRunsKept) {
    std::stable_sort(finished.begin(), finished.end(),
                     [&](size_t a, size_t b) { return runs_[a].started_at < runs_[b].started_at; });
    std::vector<bool> dropped(runs_.size(), false);
    for (size_t rank = 0; rank < finished.size() - kFinishedRunsKept; ++rank)
      dropped[finished[rank]] = true;
    // Rebuilding rather than erasing by index keeps the remaining runs in their stored order.
    std::vector<AgentRun> kept;
    for (size_t index = 0; index < runs_.size(); ++index) {
      if (!dropped[index]) kept.push_back(std::move(runs_[index]));
    }
    runs_ = std::move(kept);
  }
  // The count before the age pass is compared, so either pass dropping something reports true.
  return runs_.size() != before;
}

void AgentRunRecords::adopt_ended_owners() {
  std::error_code error;
  std::vector<fs::path> claimed;
  // A missing folder sets error and the loop sees nothing.
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    const std::string name = entry.path().filename().string();
    const std::string holder = holder_of(name);
    // Skips names that are no record, this process's own files and files of owners still running.
    if (holder.empty() || holder == owner_ || owner_running_(holder)) continue;
    // Only a file is ever a record: a FIFO, a folder or a link in a record's place is left where
    // it is (read_runs checks again what the claim renamed, in case it was swapped meanwhile).
    std::error_code kind_error;
    if (!entry.is_regular_file(kind_error) || entry.is_symlink(kind_error)) continue;
    // "10-1.json" becomes "10-1.json.claimed-20-1" for owner "20-1"; "10-1.json.claimed-11-1" left
    // by an ended claimer becomes the same, with its old mark dropped.
    const fs::path claim =
        folder_ / (name.substr(0, name.rfind(kClaimMark)) + std::string(kClaimMark) + owner_);
    // Of two processes adopting at once, only one rename finds the file.
    if (::rename(entry.path().c_str(), claim.c_str()) == 0) claimed.push_back(claim);
  }
  if (claimed.empty()) return;

  std::lock_guard lock(mutex_);
  for (const auto& path : claimed) {
    for (auto& run : read_runs(path)) {
      const bool known = std::any_of(runs_.begin(), runs_.end(), [&](const AgentRun& mine) {
        return mine.card_id == run.card_id;
      });
      // A card this process already holds keeps its own run; between adopted files, the first one
      // read wins.
      if (known) continue;
      if (!run.outcome) run.outcome = stopped_outcome(run.card_id);
      runs_.push_back(std::move(run));
    }
  }
  // Saving before deleting means a crash in between leaves a claim named for this owner, which the
  // next process adopts again once this one has ended.
  save_locked();
  for (const auto& path : claimed) fs::remove(path, error);
}

void AgentRunRecords::save_locked() {
  if (folder_.empty()) return;
  // The file is named by owner only, so each process rewrites just its own file.
  const fs::path path = folder_ / (owner_ + std::string(kFileSuffix));
  if (runs_.empty()) {
    std::error_code error;
    fs::remove(path, error);
    return;
  }
  // Trims the stored tails in place, so the file and memory agree after a save.
  for (auto& run : runs_) keep_tail(run.log_tail, kRunLogTailBytes);
  Json file = Json::object();
  file["runs"] = runs_;
  // Invalid UTF-8 in an output tail is replaced rather than making dump throw.
  const std::string text = file.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto written = write_file_atomically(path, text); !written) {
    std::fprintf(stderr, "Failed to save the agent run records: %s\n", written.error().c_str());
  }
}

}  // namespace zarn
