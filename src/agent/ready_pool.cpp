#include "agent/ready_pool.h"

#include <filesystem>
#include <random>

#include "agent/headless_run.h"
#include "git/repository.h"
#include "git/setup_changes.h"
#include "git/worktree.h"
#include "pty/agent_lines.h"
#include "pty/output_filter.h"
#include "pty/registry.h"
#include "util/text.h"

namespace zarn {
namespace {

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
                                    const std::string& command) {
  if (command.empty()) return {};
  // The setup runs where the card's agent will: the project's own sub-folder of the worktree.
  auto folder = resolve_agent_cwd(project, worktree);
  if (!folder) return std::move(folder).take_error();
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  const auto output = std::make_shared<KeptOutput>();
  if (auto setup =
          run_setup_command(registry_, setup_session_id(), *folder, command, {.filter = output});
      !setup) {
    return setup;
  }
  if (auto noted = record_setup_changes(worktree); !noted) return noted;
  return keep_setup_output(worktree, output->text());
}

void ReadyWorktreePool::keep_ready(const std::string& project, const ReadyRecipe& recipe,
                                   uint32_t count) {
  auto common = get_git_common_dir(project);
  if (!common) return;
  Request request{project, recipe, count};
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
                                   const WorktreeSetup& setup) {
  if (setup.ready_worktrees)
    keep_ready(project, ReadyRecipe{base_branch, setup}, *setup.ready_worktrees);
}

void ReadyWorktreePool::serve(std::string key, Request request) {
  for (;;) {
    (void)refill(request.project, request.recipe, request.count);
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
                                 uint32_t count) {
  remove_unusable_ready_worktrees(project, recipe);
  if (count == 0) return {};
  auto listed = list_ready_worktrees(project, recipe);
  if (!listed) return std::move(listed).take_error();
  const auto ready = refresh_ready_copies(project, recipe, std::move(*listed));
  const std::string command(trim(recipe.setup.setup_command));
  for (size_t have = ready.size(); have < count; ++have) {
    auto preparing = add_ready_worktree(project, recipe);
    if (!preparing) return std::move(preparing).take_error();
    if (auto setup = run_setup(project, *preparing, command); !setup) {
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
