// Terminal throughput: how many bytes per second a headless run's session moves through its
// whole pipeline (read, kept buffer, base64 "pty-output", line cutting and stripping,
// "agent-output"), against a bare reader that only reads the same program's output from a
// pseudo-terminal of its own. Both run `cat` of the same file through the login shell, measured
// in the same run; the ratio is what the pipeline keeps of the floor.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/events.h"
#include "env/shell_environment.h"
#include "pty/pseudo_terminal.h"
#include "pty/registry.h"
#include "util/process.h"
#include "util/shell_words.h"

namespace {

using Clock = std::chrono::steady_clock;
// 64 << 20 is 67,108,864 bytes. The loop stops at the first line that reaches this size, so the
// file is a little larger.
constexpr size_t kPayloadBytes = 64u << 20;
constexpr int kRounds = 3;

std::string make_payload(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  size_t written = 0;
  for (int number = 0; written < kPayloadBytes; ++number) {
    line = "line " + std::to_string(number) + ": the quick brown fox jumps over the lazy dog";
    // Every tenth line is wrapped in colour escape sequences, so the stripping step has escapes to
    // remove.
    if (number % 10 == 0) line = "\x1b[32m" + line + "\x1b[0m";
    line += '\n';
    out << line;
    written += line.size();
  }
  return path;
}

// rate is bytes per second; a zero duration would give infinity.
struct Measured {
  size_t bytes = 0;
  double seconds = 0;
  double rate() const { return static_cast<double>(bytes) / seconds; }
};

// Timing starts before the terminal is opened and the shell is spawned, as the pipeline's timing
// also includes starting its run.
Measured bare_reader(const std::string& command, const std::string& folder) {
  const auto started = Clock::now();
  auto terminal = zarn::open_pseudo_terminal({80, 24});
  zarn::ProcessSpec environment;
  zarn::TerminalChildSpec spec{
      zarn::login_shell(), {"-lc", command}, folder, zarn::child_environment(environment)};
  auto child = zarn::spawn_on_terminal(spec, terminal->slave.get());
  if (!terminal || !child) {
    std::fprintf(stderr, "cannot start the bare reader\n");
    std::exit(1);
  }
  // Closing the parent's copy of the slave lets reads on the master end once the child's side
  // closes: on Linux they return 0 or fail with EIO. Either one ends the loop; only EINTR retries.
  terminal->slave.reset();
  Measured measured;
  char chunk[zarn::kReadChunkBytes];
  ssize_t got;
  while ((got = ::read(terminal->master.get(), chunk, sizeof chunk)) > 0 ||
         (got < 0 && errno == EINTR)) {
    if (got > 0) measured.bytes += static_cast<size_t>(got);
  }
  child->wait();
  measured.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return measured;
}

// Output events add their text size to the byte count, and every other event counts as a line. The
// counters are atomic and are read only after the run returns.
Measured pipeline(const std::string& command, const std::string& folder) {
  zarn::EventSink events;
  std::atomic<size_t> terminal_bytes = 0;
  std::atomic<size_t> lines = 0;
  events.subscribe([&](const zarn::CoreEvent& event) {
    if (event.name == zarn::kPtyOutputEvent) {
      terminal_bytes += event.text.size();
    } else {
      ++lines;
    }
  });
  zarn::PtyRegistry registry(events);
  const auto started = Clock::now();
  // The time is taken right after run_orchestrated returns, so it covers the whole run.
  const zarn::RunOutcome outcome = registry.run_orchestrated("bench", folder, command);
  Measured measured;
  measured.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // A run that produced no line events also counts as a failure, even when its outcome is a
  // success.
  if (!outcome || lines == 0) {
    std::fprintf(stderr, "the pipeline run failed: %s\n",
                 outcome ? "no lines" : outcome.error().c_str());
    std::exit(1);
  }
  measured.bytes = terminal_bytes;
  return measured;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string folder_pattern = (fs::temp_directory_path() / "zarn-bench-pty-XXXXXX").string();
  if (::mkdtemp(folder_pattern.data()) == nullptr) return 1;
  const std::string folder = folder_pattern;
  ::setenv("SHELL", "/bin/sh", 1);
  const std::string payload = make_payload(folder + "/payload.txt");
  // exec replaces the shell with cat, and the path is quoted as one shell word.
  const std::string command = "exec cat " + zarn::quote_shell_word(payload);

  Measured best_bare, best_pipeline;
  // Rounds alternate the two sides. Round 0 seeds both bests, and after that the higher rate of
  // each side is kept.
  for (int round = 0; round < kRounds; ++round) {
    const Measured bare = bare_reader(command, folder);
    const Measured piped = pipeline(command, folder);
    if (round == 0 || bare.rate() > best_bare.rate()) best_bare = bare;
    if (round == 0 || piped.rate() > best_pipeline.rate()) best_pipeline = piped;
  }
  fs::remove_all(folder);

  const auto report = [](const char* label, const Measured& measured) {
    std::printf("%-14s %6.1f MiB in %.3f s = %6.1f MB/s\n", label,
                static_cast<double>(measured.bytes) / (1 << 20), measured.seconds,
                measured.rate() / 1e6);
  };
  report("bare reader", best_bare);
  report("pty pipeline", best_pipeline);
  // Unlike the other checks, this one always exits 0; the 0.70 target is only printed.
  std::printf("ratio %.2f (pipeline / bare reader, best of %d; target >= 0.70)\n",
              best_pipeline.rate() / best_bare.rate(), kRounds);
  return 0;
}
