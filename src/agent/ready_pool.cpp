#include "agent/ready_pool.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "agent/agent_confinement.h"
#include "agent/headless_run.h"
#include "git/repository.h"
#include "git/repository_lock.h"
#include "git/setup_changes.h"
#include "git/worktree.h"
#include "pty/agent_lines.h"
#include "pty/output_filter.h"
#include "pty/registry.h"
#include "sandbox/run_network.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr auto kPoolLockPollInterval = std::chrono::milliseconds(100);

// The most of a setup's log kept for the card that takes its worktree: the end of it.
constexpr size_t kKeptSetupOutput = 64 * 1024;

// A setup run ahead of any card is shown nowhere; its log lines are kept for the card that takes
// the worktree.
class KeptOutput : public OutputFilter {
 public:
  void feed(std::string_view bytes, std::string&) override {
    lines_.feed(bytes, [this](std::string_view line) { keep(line); });
  }
  void finish(std::string&) override {
    lines_.finish([this](std::string_view line) { keep(line); });
  }
  const std::string& text() const { return text_; }

 private:
  void keep(std::string_view line) {
    text_.append(line);
    if (!text_.ends_with('\n')) text_.push_back('\n');
    if (text_.size() > kKeptSetupOutput) {
      const size_t cut = text_.find('\n', text_.size() - kKeptSetupOutput);
      text_.erase(0, cut == std::string::npos ? 0 : cut + 1);
    }
  }

  AgentLines lines_;
  std::string text_;
};

std::string setup_session_id() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string id = "ready-";
  for (int index = 0; index < 12; ++index) id += kDigits[device() & 0xf];
  return id;
}

}  // namespace

Status ReadyWorktreePool::run_setup(const std::string& project, const std::string& worktree,
                                    const std::string& command,
                                    const std::optional<SandboxPolicy>& sandbox) {
  if (command.empty()) return {};
  // The setup runs where the card's agent will: the project's own sub-folder of the worktree.
  auto folder = resolve_agent_cwd(project, worktree);
  if (!folder) return std::move(folder).take_error();
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  // No branch of a card yet: nothing of git is the setup's to write.
  const AgentWorkspace workspace{
      .worktree_path = worktree, .agent_directory = *folder, .uses_git = true};
  // The setup's network follows the project's policy as a card's would; no card's log is there to
  // tell what it refused.
  auto network = RunNetwork::start(sandbox, {}, [](const std::string&) {});
  if (!network) return std::move(network).take_error();
  auto confined = confine_start(project, workspace, {}, sandbox, {}, (*network)->proxy_socket());
  if (!confined) return std::move(confined).take_error();
  const auto output = std::make_shared<KeptOutput>();
  OrchestratedOptions options;
  options.filter = output;
  options.confinement = confinement_of(*confined);
  if (auto setup =
          run_setup_command(registry_, setup_session_id(), *folder, command, std::move(options));
      !setup) {
    return setup;
  }
  if (auto noted = record_setup_changes(worktree); !noted) return noted;
  return keep_setup_output(worktree, output->text());
}

void ReadyWorktreePool::keep_ready(const std::string& project, const ReadyRecipe& recipe,
                                   uint32_t count, const std::optional<SandboxPolicy>& sandbox) {
  auto common = get_git_common_dir(project);
  if (!common) return;
  Request request{project, recipe, count, sandbox};
  std::lock_guard lock(mutex_);
  if (auto running = refilling_.find(*common); running != refilling_.end()) {
    running->second = std::move(request);
    return;
  }
  refilling_.emplace(*common, std::nullopt);
  const std::string key = *common;
  auto started = registry_.run_in_background(
      [this, key, request = std::move(request)]() mutable { serve(key, std::move(request)); });
  if (!started) refilling_.erase(key);
}

void ReadyWorktreePool::keep_ready(const std::string& project, const std::string& base_branch,
                                   const WorktreeSetup& setup,
                                   const std::optional<SandboxPolicy>& sandbox) {
  if (setup.ready_worktrees)
    keep_ready(project, ReadyRecipe{base_branch, setup}, *setup.ready_worktrees, sandbox);
}

void ReadyWorktreePool::serve(std::string key, Request request) {
  for (;;) {
    (void)refill(request.project, request.recipe, request.count, request.sandbox);
    std::lock_guard lock(mutex_);
    auto running = refilling_.find(key);
    if (running == refilling_.end() || !running->second) {
      refilling_.erase(key);
      return;
    }
    request = std::move(*running->second);
    running->second.reset();
  }
}

Status ReadyWorktreePool::refill(const std::string& project, const ReadyRecipe& recipe,
                                 uint32_t count, const std::optional<SandboxPolicy>& sandbox) {
  // One refill of a repository at a time, whichever Zarn process asks: two would each count the
  // pool short and both fill it. Waited for in turns, so that shutting down is not held up by
  // another process's refill.
  const auto pool_lock = [&]() -> std::optional<RepositoryLock> {
    for (;;) {
      if (auto taken = try_lock_ready_pool(project)) return taken;
      if (registry_.shutting_down()) return std::nullopt;
      std::this_thread::sleep_for(kPoolLockPollInterval);
    }
  }();
  if (!pool_lock) return {};
  if (count == 0) {
    remove_unusable_ready_worktrees(project, std::nullopt);
    return {};
  }
  remove_unusable_ready_worktrees(project, recipe);
  trim_ready_worktrees(project, recipe, count);
  auto listed = list_ready_worktrees(project, recipe);
  if (!listed) return std::move(listed).take_error();
  const auto ready = refresh_ready_copies(project, recipe, std::move(*listed));
  const std::string command(trim(recipe.setup.setup_command));
  for (size_t have = ready.size(); have < count; ++have) {
    auto preparing = add_ready_worktree(project, recipe);
    if (!preparing) return std::move(preparing).take_error();
    if (auto setup = run_setup(project, *preparing, command, sandbox); !setup) {
      remove_ready_worktree(project, *preparing);
      return setup;
    }
    auto finished = finish_ready_worktree(project, *preparing);
    if (!finished) {
      remove_ready_worktree(project, *preparing);
      return std::move(finished).take_error();
    }
  }
  return {};
}

}  // namespace zarn
