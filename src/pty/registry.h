// PtyRegistry: the one piece of state Zarn keeps between calls. It holds each card's live
// terminal session (a login shell on a pseudo-terminal, running an agent or bare) and the kept
// output of each card's last session that ended by itself. Nothing of it reaches the disk.
//
// Every session has one reader thread. It reads the terminal in chunks of 8192 bytes, keeps the
// newest 524288 bytes, emits each chunk as "pty-output" (raw bytes) under the same lock, and, for
// an orchestrated session (a headless agent run), cuts the output into cleaned "agent-output" lines
// and finally reports the run's outcome to the caller of run_orchestrated. When the shell ends by
// itself the reader removes the session, archives its output and reaps the shell.
//
// An orchestrated run may pass its output through an OutputFilter (see output_filter.h), and may
// be stopped when it prints nothing for a while: the reader then ends the shell's tree and the
// run fails with idle_stop_message. A line left without a line feed reaches the log once no
// further output has come for kPartialLineWait.
//
// Sessions come in two modes: interactive (the card's terminal: output is only streamed and
// kept) and orchestrated (see above). Closing a session (close, kill_all, a new run of the same
// card) kills the shell's whole session, so nothing an agent started stays behind.
//
// Locks, always in this order: the registry lock (sessions_mutex_) first, then at most one of
// the archive lock or a session's own buffer, master or child lock. Two operations take a single
// session lock alone: the reader's buffer append and its wait for the shell to end (after the
// registry lock is released, so a long wait blocks nobody). `write` hands the bytes to the
// session's TerminalWriter (its own lock and thread) after the registry lock is released, so a
// paste into a program that is not reading never stalls the registry or another session.
//
// Threads: the registry joins every thread it started (readers and background runs) in
// shutdown(), which the application calls before it ends; after shutdown() nothing new starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pty/output_filter.h"
#include "util/result.h"
#include "util/thread_group.h"

namespace zarn {

class EventSink;
struct PtySession;
struct SessionReader;

inline constexpr size_t kReadChunkBytes = 8192;
inline constexpr size_t kOutputBufferLimit = 524288;
inline constexpr std::chrono::milliseconds kPartialLineWait{500};

inline constexpr std::string_view kCancelledByUser = "Cancelled by user";
inline constexpr std::string_view kAgentExitedPrefix = "Agent exited with code ";
inline constexpr std::string_view kSessionEndedUnexpectedly =
    "Terminal session ended unexpectedly.";
inline constexpr std::string_view kNoActiveSession = "No active terminal session for this card.";
inline constexpr std::string_view kSessionClosed = "Terminal session is closed.";

// How an orchestrated session ended, as data; error() and value() give it as the texts a
// message is made of.
struct RunOutcome {
  enum class End {
    kExited,             // the shell ended by itself with `exit_code`
    kCancelled,          // closed: Stop, a new run of the card, the application ending
    kStoppedForSilence,  // no output for the idle limit: `failure` is idle_stop_message
    kFailed,             // it never started (`failure` is the spawn error), or the session ended
                         // unexpectedly (kSessionEndedUnexpectedly)
  };
  End end = End::kFailed;
  int exit_code = 0;
  std::vector<std::string> tail;  // the transcript's last kFailureTailLines lines, oldest first
  std::string failure;

  // Whether the shell exited with code 0.
  bool succeeded() const { return end == End::kExited && exit_code == 0; }
  explicit operator bool() const { return succeeded(); }
  // The tail, its lines joined with "\n".
  std::string value() const;
  // kCancelledByUser; kAgentExitedPrefix + code + "\n" + value() for another exit code; else
  // `failure`. Empty for a success.
  std::string error() const;
};

inline constexpr std::string_view kIdleStopPrefix = "Stopped: no output from the agent for ";

// "Stopped: no output from the agent for N minutes." for whole minutes, else in seconds.
std::string idle_stop_message(uint32_t idle_seconds);

struct OrchestratedOptions {
  std::shared_ptr<OutputFilter> filter;  // none: the output is shown as printed
  uint32_t idle_timeout_seconds = 0;     // 0: never stopped for silence
  // A program and its arguments that the login shell's own command line is appended to (a
  // sandbox's); empty: the shell is started directly.
  std::vector<std::string> confinement;
  // Called on the reader's thread once the session's terminal has closed and its shell has
  // been reaped or closed, however it ended (a confinement takes over what the run left there).
  std::function<void()> on_end;
};

class PtyRegistry {
 public:
  // Events are emitted to `events`, which must outlive the registry.
  explicit PtyRegistry(EventSink& events);
  ~PtyRegistry();
  PtyRegistry(const PtyRegistry&) = delete;
  PtyRegistry& operator=(const PtyRegistry&) = delete;

  // Starts the login shell in `working_directory` (created if missing): with "-lc" and the
  // command, or with "-l" alone, under `confinement`, with `on_end`, as OrchestratedOptions says.
  // Nothing happens when the card already has a registered session, whatever it runs (and
  // `on_end` is then called at once).
  Status spawn_interactive(const std::string& card_id, const std::string& working_directory,
                           const std::optional<std::string>& command,
                           std::vector<std::string> confinement = {},
                           std::function<void()> on_end = {});

  // Closes the card's session if it has one, starts `command` orchestrated and waits until it
  // has ended.
  RunOutcome run_orchestrated(const std::string& card_id, const std::string& working_directory,
                              const std::string& command, OrchestratedOptions options = {});

  // Ends the card's session (its whole process session is killed) and drops its kept output.
  // True when there was a session.
  bool close(const std::string& card_id);

  // Queues the bytes for the session's writer and returns at once; fails with kNoActiveSession,
  // with kTerminalInputFull when a megabyte already waits, or with "Failed to write to
  // terminal: …" once the terminal has refused a write.
  Status write(const std::string& card_id, std::string_view bytes);
  Status resize(const std::string& card_id, uint16_t columns, uint16_t rows);

  // True while the card has a registered session, whether or not its shell still runs.
  bool is_alive(const std::string& card_id);

  // The live session's kept output, else the archived output of its last session, as base64;
  // nothing when both are empty.
  std::optional<std::string> get_buffer_base64(const std::string& card_id);

  // Calls `use` with what get_buffer_base64 would give, unencoded (empty when nothing), while
  // holding the lock under which the session's reader stores each chunk and emits its
  // "pty-output": every chunk in it has been emitted, and every later chunk is emitted after
  // `use` returns. `use` must not call the registry or emit events.
  void with_output(const std::string& card_id,
                   const std::function<void(std::string_view output)>& use);

  // Ends every session. The archive stays.
  void kill_all();

  // Runs `task` on a thread the registry owns (a headless run waits there for its session).
  // Fails once shutdown() has begun.
  Status run_in_background(std::function<void()> task);

  // Refuses new sessions and tasks, ends every session and waits for every thread the registry
  // started. Idempotent.
  void shutdown();
  // True once shutdown() has begun: a background task that waits for something else stops.
  bool shutting_down();

 private:
  Status spawn_internal(const std::string& card_id, const std::string& working_directory,
                        const std::optional<std::string>& command,
                        std::optional<std::promise<RunOutcome>> completion,
                        OrchestratedOptions options);
  // The reader thread of one session; see the comment at the top.
  void read_session(SessionReader& reader);
  // Removes the reader's session if it is still the registered one; gives the shell's exit code
  // then, nothing when the session was closed or replaced.
  std::optional<int> retire_session(const SessionReader& reader);
  // Ends the tree of the reader's session while it is still the registered one; the reader
  // then sees the end of output as usual.
  void end_silent_session(const SessionReader& reader);

  EventSink& events_;

  std::mutex sessions_mutex_;  // "pty registry lock": guards sessions_, next_serial_, closing_
  std::map<std::string, std::shared_ptr<PtySession>> sessions_;
  uint64_t next_serial_ = 1;
  bool closing_ = false;

  std::mutex archive_mutex_;  // "pty archive lock": guards archive_
  std::map<std::string, std::string> archive_;

  ThreadGroup threads_;
};

}  // namespace zarn
