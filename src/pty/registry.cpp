/*
 * Keeps one terminal session per card, and for each session a reader thread that moves the shell's
 * output into a bounded buffer and an event stream, and for orchestrated runs also into a line log
 * and a promised RunOutcome. spawn_internal opens the pseudo-terminal, starts the shell,
 * duplicates the master for a reader and a writer, and only then registers the session under a
 * fresh serial. The reader owns its SessionReader and calls back through retire_session and
 * end_silent_session, which act only while that serial is still the registered one. close,
 * kill_all and shutdown remove sessions and kill their shells under the registry lock. The shared
 * cancelled flag, the dropped flag and the stop pipe are how each side learns what the other did.
 */
#include "pty/registry.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/events.h"
#include "core/records.h"
#include "env/shell_environment.h"
#include "pty/agent_lines.h"
#include "pty/output_buffer.h"
#include "pty/pseudo_terminal.h"
#include "pty/shell_env.h"
#include "pty/terminal_writer.h"
#include "util/base64.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {

// What a session shares with its reader thread: the newest output behind "pty buffer lock".
struct SessionOutput {
  std::mutex mutex;  // "pty buffer lock"
  // Written only by the reader thread; retire_session, get_buffer_base64 and with_output read it,
  // each holding `mutex`.
  OutputBuffer buffer{kOutputBufferLimit};
  // Set when the session is dropped; the reader stops at its next chunk.
  std::atomic<bool> dropped = false;
};

// Held by shared_ptr so that write, end_silent_session and retire_session can keep using a session
// after the registry lock is released. Copying is deleted because it owns descriptors and locks.
// The destructor runs wherever the last pointer is dropped, and it marks the shared output
// dropped; the reader keeps SessionOutput alive through its own pointer.
struct PtySession {
  uint64_t serial = 0;  // tells a session from a newer one of the same card
  // Shared with the reader. close and kill_all set it before killing the shell, and the reader
  // reads it after retiring to choose kCancelled.
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::shared_ptr<SessionOutput> output;

  std::mutex master_mutex;  // "pty master lock"
  // The master descriptor as opened. resize sets the size through it; the reader and the writer
  // each use their own duplicate.
  UniqueFd master;
  std::unique_ptr<TerminalWriter> writer;  // set before the session is registered, then fixed
  std::mutex child_mutex;                  // "pty child lock"
  // Emptied by end_child. retire_session waits on it, and end_silent_session kills through it.
  std::optional<TerminalChild> child;

  // The reader waits on the other end of this pipe too: dropping the session closes it and so
  // ends the reader's loop even if something still holds the terminal open.
  UniqueFd reader_stop;

  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  // Closing reader_stop as a member wakes a reader blocked in poll(), and the dropped flag stops a
  // reader that is busy reading.
  ~PtySession() {
    if (output) output->dropped.store(true);
  }
};

// Everything the reader thread uses. It is owned by the thread's closure, so the registry never
// touches it after the thread starts. `serial` matches the serial of the PtySession it was built
// with.
struct SessionReader {
  std::string card_id;
  uint64_t serial = 0;
  UniqueFd terminal;
  UniqueFd stop;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::shared_ptr<SessionOutput> output;
  std::optional<std::promise<RunOutcome>> completion;  // present for orchestrated sessions
  OrchestratedOptions options;
};

namespace {

// F_DUPFD_CLOEXEC gives the lowest free descriptor with close-on-exec set, so shells spawned later
// do not inherit it. On failure, the errno text is the error.
Result<UniqueFd> duplicate(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return Error{std::strerror(errno)};
  return copy;
}

// The error_code overload reports a failure instead of throwing. A path that already exists as a
// directory succeeds. A regular file along the path fails, with the message from the system.
Status create_working_directory(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return Error{error.message()};
  return {};
}

// Example: confinement {"sb", "--x"} and command "ls". The args start as {"-lc", "ls"}, the shell
// is put in front, then "--x" is put in front of that, and the program becomes "sb", giving sb --x
// <shell> -lc ls.
Result<TerminalChild> start_shell(int slave, const std::string& working_directory,
                                  const std::optional<std::string>& command,
                                  const std::vector<std::string>& confinement) {
  ProcessSpec environment;
  environment.env = build_shell_env();
  TerminalChildSpec spec;
  spec.program = login_shell();
  spec.args = command ? std::vector<std::string>{"-lc", *command} : std::vector<std::string>{"-l"};
  if (!confinement.empty()) {
    spec.args.insert(spec.args.begin(), spec.program);
    spec.args.insert(spec.args.begin(), confinement.begin() + 1, confinement.end());
    spec.program = confinement.front();
  }
  spec.working_directory = working_directory;
  spec.environment = child_environment(environment);
  return spawn_on_terminal(spec, slave);
}

// Kills the session's shell and everything it started; the session itself is dropped by the
// caller. Takes only the child lock.
void end_child(PtySession& session) {
  // The shell is moved out under the child lock and killed after it is released, so the kill never
  // runs while the lock is held.
  std::optional<TerminalChild> child;
  {
    std::lock_guard lock(session.child_mutex);
    child = std::move(session.child);
    // An optional that has been moved from still holds a (moved-from) value. reset() empties it,
    // so later checks of session.child see no shell.
    session.child.reset();
  }
  if (child) child->kill_session();
}

RunOutcome ended_as(RunOutcome::End end, std::string failure = {}) {
  RunOutcome outcome;
  outcome.end = end;
  outcome.failure = std::move(failure);
  return outcome;
}

}  // namespace

std::string idle_stop_message(uint32_t idle_seconds) {
  // 900 gives "15 minutes.", 60 gives "1 minute.", 90 gives "90 seconds." and 1 gives "1 second.".
  // 0 is not at least 60, so it reads "0 seconds.".
  const bool in_minutes = idle_seconds >= 60 && idle_seconds % 60 == 0;
  const uint32_t count = in_minutes ? idle_seconds / 60 : idle_seconds;
  const char* unit = in_minutes ? (count == 1 ? " minute." : " minutes.")
                                : (count == 1 ? " second." : " seconds.");
  return std::string(kIdleStopPrefix) + std::to_string(count) + unit;
}

PtyRegistry::PtyRegistry(EventSink& events) : events_(events) {}

// shutdown() joins every reader before the members they use are destroyed.
PtyRegistry::~PtyRegistry() {
  shutdown();
}

Status PtyRegistry::spawn_interactive(const std::string& card_id,
                                      const std::string& working_directory,
                                      const std::optional<std::string>& command,
                                      std::vector<std::string> confinement,
                                      std::function<void()> on_end) {
  // The check and spawn_internal take the registry lock separately. spawn_internal itself replaces
  // whatever it finds registered.
  if (is_alive(card_id)) {
    if (on_end) on_end();
    return {};
  }
  OrchestratedOptions options;
  options.confinement = std::move(confinement);
  options.on_end = std::move(on_end);
  // Without a promise the reader treats the session as interactive: it sends no agent lines, never
  // stops it for silence and reports no outcome.
  return spawn_internal(card_id, working_directory, command, std::nullopt, std::move(options));
}

std::string RunOutcome::value() const {
  return join(tail, "\n");
}

std::string RunOutcome::error() const {
  switch (end) {
    case End::kExited:
      if (exit_code == 0) return "";
      return std::string(kAgentExitedPrefix) + std::to_string(exit_code) + "\n" + value();
    case End::kCancelled:
      return std::string(kCancelledByUser);
    case End::kStoppedForSilence:
    case End::kFailed:
      return failure;
  }
  // Reached only for a value outside the enumerators.
  return failure;
}

RunOutcome PtyRegistry::run_orchestrated(const std::string& card_id,
                                         const std::string& working_directory,
                                         const std::string& command, OrchestratedOptions options) {
  // Any previous session of the card is cancelled, so its own run_orchestrated returns kCancelled,
  // and the archive is dropped.
  close(card_id);
  std::promise<RunOutcome> completion;
  std::future<RunOutcome> outcome = completion.get_future();
  // When spawning fails, the promise is destroyed with its error path and the future is never
  // waited on.
  if (auto spawned = spawn_internal(card_id, working_directory, command, std::move(completion),
                                    std::move(options));
      !spawned) {
    return ended_as(RunOutcome::End::kFailed, spawned.error());
  }
  try {
    // Blocks until the reader sets a value. A reader that drops the promise instead makes get()
    // throw broken_promise, which is reported below.
    return outcome.get();
  } catch (const std::future_error&) {
    return ended_as(RunOutcome::End::kFailed, std::string(kSessionEndedUnexpectedly));
  }
}

Status PtyRegistry::spawn_internal(const std::string& card_id, const std::string& working_directory,
                                   const std::optional<std::string>& command,
                                   std::optional<std::promise<RunOutcome>> completion,
                                   OrchestratedOptions options) {
  if (auto created = create_working_directory(working_directory); !created) return created;

  // Every session starts at 80 columns by 24 rows until resize is called.
  auto terminal = open_pseudo_terminal(TerminalSize{80, 24});
  if (!terminal) return Error{"Failed to open PTY: " + terminal.error()};
  auto child = start_shell(terminal->slave.get(), working_directory, command, options.confinement);
  if (!child) return Error{"Failed to spawn shell: " + child.error()};
  // The registry's copy of the slave end is closed once the shell holds its own. The reader's read
  // then ends when the shell and everything it started have closed the terminal.
  terminal->slave.reset();

  // The reader gets its own duplicate so it can close it when it finishes without touching
  // `master`, which resize still uses.
  auto reader_fd = duplicate(terminal->master.get());
  if (!reader_fd) return Error{"Failed to clone PTY reader: " + reader_fd.error()};
  // When the session is destroyed the write end closes, and poll() reports a hang-up on the read
  // end even if a process still holds the terminal open.
  int stop_fds[2];
  if (::pipe2(stop_fds, O_CLOEXEC) != 0) {
    return Error{"Failed to clone PTY reader: " + std::string(std::strerror(errno))};
  }
  UniqueFd stop_read(stop_fds[0]);
  UniqueFd stop_write(stop_fds[1]);
  auto writer_fd = duplicate(terminal->master.get());
  if (!writer_fd) return Error{"Failed to open PTY writer: " + writer_fd.error()};
  auto writer = TerminalWriter::start(std::move(*writer_fd));
  if (!writer) return Error{"Failed to open PTY writer: " + writer.error()};

  // The session and the reader are assembled fully before registration. An early return above
  // leaves nothing registered, because every descriptor is owned by a UniqueFd.
  auto session = std::make_shared<PtySession>();
  session->cancelled = std::make_shared<std::atomic<bool>>(false);
  session->output = std::make_shared<SessionOutput>();
  session->master = std::move(terminal->master);
  session->writer = std::move(*writer);
  session->child = std::move(*child);
  session->reader_stop = std::move(stop_write);

  auto reader = std::make_shared<SessionReader>();
  reader->card_id = card_id;
  reader->terminal = std::move(*reader_fd);
  reader->stop = std::move(stop_read);
  reader->cancelled = session->cancelled;
  reader->output = session->output;
  reader->completion = std::move(completion);
  reader->options = std::move(options);

  std::shared_ptr<PtySession> replaced;
  {
    std::lock_guard lock(sessions_mutex_);
    if (closing_) return Error{"Zarn is shutting down."};
    // The serial is assigned under the registry lock, so no two sessions ever share one.
    session->serial = reader->serial = next_serial_++;
    {
      std::lock_guard archive_lock(archive_mutex_);
      // The archive lock is nested inside the registry lock, as the lock order allows. A card with
      // a live session never has an archive.
      archive_.erase(card_id);
    }
    auto& slot = sessions_[card_id];
    replaced = std::move(slot);
    slot = session;
  }
  // The replaced session is dropped here, outside the registry lock: its terminal closes and its
  // reader ends, but its shell is not killed.
  replaced.reset();

  // The closure holds the SessionReader through a shared_ptr, so it lives as long as the thread
  // needs it.
  if (!threads_.start([this, reader] { read_session(*reader); })) {
    // shutdown() began after the session was registered; make sure it does not linger.
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(card_id);
    // The serial check keeps this from removing a newer session that another spawn registered in
    // the meantime.
    if (found != sessions_.end() && found->second->serial == session->serial) {
      end_child(*found->second);
      sessions_.erase(found);
    }
    return Error{"Zarn is shutting down."};
  }
  return {};
}

void PtyRegistry::read_session(SessionReader& reader) {
  // Orchestrated means run_orchestrated passed a promise. Interactive sessions skip agent lines,
  // timers and the outcome.
  const bool orchestrated = reader.completion.has_value();
  AgentLines lines;
  char chunk[kReadChunkBytes];
  const auto emit_line = [&](std::string_view line) {
    events_.emit_output(kAgentOutputEvent, reader.card_id, line);
  };

  // reader.options keeps the shared_ptr alive, so the raw pointer stays valid for the whole loop.
  OutputFilter* const filter = reader.options.filter.get();
  std::string shown;
  const auto show = [&](std::string_view bytes) {
    // A filter can hold back a whole chunk, and an empty result emits no event.
    if (bytes.empty()) return;
    {
      // Emitted under the buffer lock: whoever reads the buffer (with_output) has seen the event
      // of every byte in it, and of none after it.
      std::lock_guard lock(reader.output->mutex);
      reader.output->buffer.append(bytes);
      events_.emit_output(kPtyOutputEvent, reader.card_id, bytes);
    }
    // Lines are fed after the buffer lock is released, so agent-line events never extend the time
    // the lock is held.
    if (orchestrated) lines.feed(bytes, emit_line);
  };

  using Clock = std::chrono::steady_clock;
  // A limit of 0 leaves the silence timer off.
  const std::chrono::seconds idle_limit(reader.options.idle_timeout_seconds);
  Clock::time_point last_output = Clock::now();
  bool stopped_for_silence = false;
  // How long poll() may wait before a timer is due: the silent-run stop or the partial line.
  const auto next_wait = [&]() -> int {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::duration> wait;
    if (orchestrated && idle_limit.count() > 0 && !stopped_for_silence) {
      const Clock::duration left = last_output + idle_limit - now;
      if (left <= Clock::duration::zero()) {
        stopped_for_silence = true;
        // Only kills the tree. The reader still drains the remaining output and notices the end of
        // the terminal as usual.
        end_silent_session(reader);
      } else {
        wait = left;
      }
    }
    if (orchestrated && lines.has_partial()) {
      const Clock::duration left = last_output + kPartialLineWait - now;
      if (left <= Clock::duration::zero()) {
        lines.flush_partial(emit_line);
      } else if (!wait || left < *wait) {
        wait = left;
      }
    }
    // poll() then waits with no timeout, until there is output, a hang-up or the stop pipe.
    if (!wait) return -1;
    // Rounded up, so the wait never ends just before the timer is due.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
  };

  // Reads do not block, so a steady stream costs one system call per chunk; poll() waits only
  // when the terminal has nothing, and also wakes when the session is dropped.
  ::fcntl(reader.terminal.get(), F_SETFL, ::fcntl(reader.terminal.get(), F_GETFL) | O_NONBLOCK);
  pollfd watched[2] = {{reader.terminal.get(), POLLIN, 0}, {reader.stop.get(), POLLIN, 0}};
  // Checked once per chunk. A reader blocked in poll() is woken by the stop pipe instead.
  while (!reader.output->dropped.load(std::memory_order_relaxed)) {
    const ssize_t got = ::read(reader.terminal.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      watched[0].revents = watched[1].revents = 0;
      // A timeout returns 0 and loops back to read(). That read gives EAGAIN again, which calls
      // next_wait and so runs the timers.
      if (::poll(watched, 2, next_wait()) < 0 && errno != EINTR) break;
      // Any event on the stop pipe, normally the hang-up after the session is destroyed, ends the
      // loop.
      if (watched[1].revents != 0) break;
      continue;
    }
    // End of file, or an error other than EINTR or EAGAIN, ends the loop. On Linux the master
    // reports EIO once no process holds the slave end.
    if (got <= 0) break;
    // Raw output counts even when the filter shows nothing. It resets both the silence timer and
    // the partial-line timer.
    last_output = Clock::now();
    const std::string_view bytes(chunk, static_cast<size_t>(got));
    if (filter == nullptr) {
      show(bytes);
    } else {
      shown.clear();
      filter->feed(bytes, shown);
      show(shown);
    }
  }
  if (filter != nullptr) {
    shown.clear();
    // Shows what the filter still held back, after the last chunk and before the log's final line.
    filter->finish(shown);
    show(shown);
  }
  if (orchestrated) lines.finish(emit_line);

  const std::optional<int> exit_code = retire_session(reader);
  // Read after retiring: a close() that won the race for the session has set it by now, and
  // once this reader removed its own session nobody else can set it.
  const bool cancelled = reader.cancelled->load();
  // The terminal is closed before on_end, as OrchestratedOptions promises.
  reader.terminal.reset();
  if (reader.options.on_end) reader.options.on_end();
  if (!orchestrated) return;

  auto& completion = *reader.completion;
  // Cancellation wins over the silence stop. A close that arrives after the silent kill still
  // reports kCancelled.
  if (cancelled) {
    completion.set_value(ended_as(RunOutcome::End::kCancelled));
  } else if (stopped_for_silence && exit_code) {
    completion.set_value(ended_as(RunOutcome::End::kStoppedForSilence,
                                  idle_stop_message(reader.options.idle_timeout_seconds)));
  } else if (!exit_code) {
    // The session was removed without being cancelled, which happens when spawn_internal replaces
    // it. run_orchestrated then reports kSessionEndedUnexpectedly.
    reader.completion.reset();  // dropped without a value: the session ended unexpectedly
  } else {
    RunOutcome exited = ended_as(RunOutcome::End::kExited);
    exited.exit_code = *exit_code;
    // Only a real exit carries the transcript's tail.
    exited.tail = lines.tail();
    completion.set_value(std::move(exited));
  }
}

std::optional<int> PtyRegistry::retire_session(const SessionReader& reader) {
  std::shared_ptr<PtySession> session;
  {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(reader.card_id);
    // A session that was closed or replaced gives no exit code. It is never archived, so close and
    // a new spawn keep the archive cleared.
    if (found == sessions_.end() || found->second->serial != reader.serial) return std::nullopt;
    session = std::move(found->second);
    sessions_.erase(found);
    std::string kept;
    {
      // The buffer lock is released before the archive lock is taken, so each step holds at most
      // one lock under the registry lock.
      std::lock_guard buffer_lock(session->output->mutex);
      kept = session->output->buffer.contents();
    }
    // An empty buffer leaves no archive entry, so get_buffer_base64 returns nothing for that card.
    if (!kept.empty()) {
      std::lock_guard archive_lock(archive_mutex_);
      archive_[reader.card_id] = std::move(kept);
    }
  }
  std::lock_guard child_lock(session->child_mutex);
  // Waiting under the child lock alone blocks no other card. -1 stands for a shell that end_child
  // had already taken.
  return session->child ? session->child->wait() : -1;
}

void PtyRegistry::end_silent_session(const SessionReader& reader) {
  std::shared_ptr<PtySession> session;
  {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(reader.card_id);
    if (found == sessions_.end() || found->second->serial != reader.serial) return;
    // The pointer is copied, not moved, so the session stays registered and the reader later
    // retires it with the shell's real exit code.
    session = found->second;
  }
  std::lock_guard child_lock(session->child_mutex);
  if (session->child) session->child->kill_session();
}

bool PtyRegistry::close(const std::string& card_id) {
  // Declared before the lock, so the session is destroyed after the registry lock is released. Its
  // stop pipe closes outside the lock.
  std::shared_ptr<PtySession> session;
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(card_id);
  if (found != sessions_.end()) {
    session = std::move(found->second);
    sessions_.erase(found);
    // Set before the kill, so the reader reads true after retire_session fails to find its
    // session.
    session->cancelled->store(true);
    end_child(*session);
  }
  {
    std::lock_guard archive_lock(archive_mutex_);
    // The archive is dropped whether or not a session existed.
    archive_.erase(card_id);
  }
  return session != nullptr;
}

// Each reader then finds its session gone and reports kCancelled. The sessions are destroyed by
// clear() while the registry lock is held.
void PtyRegistry::kill_all() {
  std::lock_guard lock(sessions_mutex_);
  for (auto& [card_id, session] : sessions_) {
    session->cancelled->store(true);
    end_child(*session);
  }
  sessions_.clear();
}

Status PtyRegistry::write(const std::string& card_id, std::string_view bytes) {
  std::shared_ptr<PtySession> session;
  {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(card_id);
    if (found == sessions_.end()) return Error{std::string(kNoActiveSession)};
    // The pointer is copied so the session outlives the registry lock while the writer queues the
    // bytes.
    session = found->second;
  }
  // Queued for the session's own writer: a program that is not reading holds up nobody.
  return session->writer->write(bytes);
}

Status PtyRegistry::resize(const std::string& card_id, uint16_t columns, uint16_t rows) {
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(card_id);
  if (found == sessions_.end()) return Error{std::string(kNoActiveSession)};
  PtySession& session = *found->second;
  // The master lock nests under the registry lock, as the lock order allows.
  std::lock_guard master_lock(session.master_mutex);
  if (!session.master.valid()) return Error{std::string(kSessionClosed)};
  if (auto sized = set_terminal_size(session.master.get(), TerminalSize{columns, rows}); !sized) {
    return Error{"Failed to resize terminal: " + sized.error()};
  }
  return {};
}

bool PtyRegistry::is_alive(const std::string& card_id) {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.contains(card_id);
}

std::optional<std::string> PtyRegistry::get_buffer_base64(const std::string& card_id) {
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(card_id);
  // An empty live buffer falls through to the archive. Spawning has erased that archive, so the
  // result is normally nothing.
  if (found != sessions_.end()) {
    std::lock_guard buffer_lock(found->second->output->mutex);
    const OutputBuffer& buffer = found->second->output->buffer;
    if (!buffer.empty()) return encode_base64(buffer.contents());
  }
  std::lock_guard archive_lock(archive_mutex_);
  auto archived = archive_.find(card_id);
  if (archived == archive_.end() || archived->second.empty()) return std::nullopt;
  return encode_base64(archived->second);
}

void PtyRegistry::with_output(const std::string& card_id,
                              const std::function<void(std::string_view output)>& use) {
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(card_id);
  if (found != sessions_.end()) {
    std::lock_guard buffer_lock(found->second->output->mutex);
    // A registered session's card has no archive: spawning dropped it.
    return use(found->second->output->buffer.contents());
  }
  std::lock_guard archive_lock(archive_mutex_);
  auto archived = archive_.find(card_id);
  // With neither a live session nor an archive, `use` gets an empty view.
  use(archived == archive_.end() ? std::string_view() : std::string_view(archived->second));
}

Status PtyRegistry::run_in_background(std::function<void()> task) {
  {
    std::lock_guard lock(sessions_mutex_);
    // threads_.start refuses as well once closed. This check gives the same error before anything
    // else is tried.
    if (closing_) return Error{"Zarn is shutting down."};
  }
  if (!threads_.start(std::move(task))) return Error{"Zarn is shutting down."};
  return {};
}

bool PtyRegistry::shutting_down() {
  std::lock_guard lock(sessions_mutex_);
  return closing_;
}

void PtyRegistry::shutdown() {
  {
    std::lock_guard lock(sessions_mutex_);
    // Set first, so spawn_internal refuses to register from here on. A spawn that registered just
    // before fails at threads_.start and removes itself.
    closing_ = true;
  }
  // Sessions are ended before threads are joined, so every reader reaches the end of its terminal
  // and returns.
  kill_all();
  threads_.close();
}

}  // namespace zarn
