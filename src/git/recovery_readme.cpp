/*
 * Writes the text of a recovery copy's README.txt. It starts with a header naming the card,
 * project, save time, source folder, branch and reason. A list of the files the copy holds
 * follows, chosen by the record's flags, then the folders left out. Last come restore commands
 * that fit what the copy contains.
 */
#include "git/recovery_readme.h"

#include <ctime>

namespace zarn {
namespace {

std::string utc_time(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string left_out(const ArchivePlan& plan) {
  if (plan.skipped_folders.empty()) return "";
  std::string text = "\nLeft out:\n";
  // Each left-out folder is listed with the number of files it held.
  for (const auto& [folder, count] : plan.skipped_folders) {
    text += "- " + folder + " (" + std::to_string(count) +
            " files; the project's .gitignore names this folder, and building the project makes "
            "it again)\n";
  }
  return text;
}

}  // namespace

std::string recovery_readme(const RecoveredWork& work, const ArchivePlan& archived) {
  const std::string card =
      work.card_title ? "\"" + *work.card_title + "\" (card " + work.card_id + ")" : work.card_id;
  std::string text = "Recovered work of card " + card + " in " + work.project_name + " (" +
                     work.project_path + ")\n";
  text += "Saved " + utc_time(work.created_at) + " by Zarn from " + work.worktree_path +
          (work.branch ? " (branch " + *work.branch + ")" : "") + ", before " + work.reason +
          ".\n\nThis folder holds:\n";
  if (work.has_changes) {
    text += "- changes.patch: uncommitted changes and untracked files, against commit " +
            work.head.value_or("(none)") + ".\n";
  }
  if (work.has_ignored_files) {
    // A copy holds at most one archive, so the plan's file count belongs to whichever one it is.
    text += "- ignored-files.tar: " + std::to_string(archived.files.size()) +
            " files that git ignores (such as .env), except those the project folder holds "
            "just the same.\n";
  }
  if (work.has_files) {
    text += "- files.tar: " + std::to_string(archived.files.size()) +
            " files of the folder, which was no git worktree (its .git entry left out).\n";
  }
  if (work.commit_count > 0) {
    text += "- commits.bundle: " + std::to_string(work.commit_count) +
            " commits that were on no other branch (ref " + work.bundle_ref.value_or("") + ").\n";
  }
  text += left_out(archived);
  text +=
      "\nTo restore: Settings > Recovered work > Restore in Zarn. By hand: set RECOVERY to this "
      "folder, then run in the project folder:\n";
  // The order matters: the commits or the base commit are checked out first, the patch is applied
  // on top, then the archive is unpacked. Without commits or a HEAD, only an empty folder is made.
  if (work.commit_count > 0) {
    text += "  git fetch \"$RECOVERY/commits.bundle\" " + work.bundle_ref.value_or("HEAD") +
            ":refs/heads/recovered\n  git worktree add ../recovered recovered\n";
  } else if (work.head) {
    text += "  git worktree add -b recovered ../recovered " + *work.head + "\n";
  } else {
    text += "  mkdir ../recovered\n";
  }
  if (work.has_changes) {
    text += "  git -C ../recovered apply --binary \"$RECOVERY/changes.patch\"\n";
  }
  if (work.has_ignored_files || work.has_files) {
    // files.tar is named when has_files is set, otherwise ignored-files.tar.
    const std::string archive = work.has_files ? "files.tar" : "ignored-files.tar";
    text += "  tar -xf \"$RECOVERY/" + archive + "\" -C ../recovered\n";
  }
  return text;
}

}  // namespace zarn
