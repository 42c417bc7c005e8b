#include "git/diff_patches.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "git/diff_listing.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// git's own test for binary content: a NUL byte among the first 8000 bytes.
constexpr size_t kBinaryProbeLength = 8000;

std::string single_tracked_patch(const std::string& worktree, const std::string& fork,
                                 const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"--literal-pathspecs", "diff", "--end-of-options", fork, "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto output = run_git_raw(worktree, args);
  return output ? decode_utf8_lossy(*output) : std::string();
}

// git reports a difference with exit status 1, so the output counts whatever the status.
std::string single_untracked_patch(const std::string& worktree, const std::string& path) {
  ProcessSpec spec;
  spec.program = "git";
  spec.args = {"diff", "--no-index", "--", "/dev/null", path};
  spec.cwd = worktree;
  auto output = run_process(spec);
  return output ? decode_utf8_lossy(output->standard_output) : std::string();
}

// The patch parts of the text, each beginning with a "diff " line. Patch body lines always carry
// a one-character prefix, so a line beginning with "diff " can only open a new part.
std::optional<std::vector<std::string_view>> split_patch_parts(std::string_view patch) {
  std::vector<std::string_view> parts;
  if (patch.empty()) return parts;
  if (!starts_with(patch, "diff ")) return std::nullopt;
  size_t start = 0;
  while (start < patch.size()) {
    size_t next = patch.find("\ndiff ", start);
    next = next == std::string_view::npos ? patch.size() : next + 1;
    parts.push_back(patch.substr(start, next - start));
    start = next;
  }
  return parts;
}

bool first_line_ends_with_path(std::string_view part, std::string_view path) {
  const std::string_view line = part.substr(0, part.find('\n'));
  // A quoted name is written with C escapes; the line still ends with the closing quote.
  return line.ends_with(path) || line.ends_with('"');
}

bool literally_matches(std::string_view pathspec, std::string_view path) {
  return path == pathspec || (starts_with(path, pathspec) && path.size() > pathspec.size() &&
                              path[pathspec.size()] == '/');
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(contents).str();
}

// Whether `part`, taken from a diff of a new index entry against the file, is what
// `git diff --no-index /dev/null` prints for the same file: same mode, and its added lines give
// back the file's bytes exactly (no line-ending conversion, clean filter or text conversion).
bool is_plain_new_file_patch(std::string_view part, const std::string& contents, bool executable) {
  std::vector<std::string> lines = split(part, '\n');
  if (lines.empty() || !lines.back().empty()) return false;
  lines.pop_back();
  if (lines.size() < 3) return false;
  if (lines[1] != (executable ? "new file mode 100755" : "new file mode 100644")) return false;
  if (!starts_with(lines[2], "index 0")) return false;
  if (lines.size() == 3) return contents.empty();
  if (lines.size() == 4 && starts_with(lines[3], "Binary files ")) {
    return contents.find('\0') < kBinaryProbeLength;
  }
  if (lines.size() < 6 || lines[3] != "--- /dev/null" || !starts_with(lines[4], "+++ ") ||
      !starts_with(lines[5], "@@ -0,0 +1")) {
    return false;
  }
  std::string rebuilt;
  rebuilt.reserve(contents.size());
  for (size_t i = 6; i < lines.size(); ++i) {
    if (starts_with(lines[i], "+")) {
      rebuilt.append(lines[i], 1).push_back('\n');
    } else if (i + 1 == lines.size() && lines[i] == "\\ No newline at end of file" &&
               !rebuilt.empty()) {
      rebuilt.pop_back();
    } else {
      return false;
    }
  }
  return rebuilt == contents;
}

// A private folder for a throw-away index, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zarn-diff-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = std::move(pattern);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The new-file patches of regular untracked files, all from two git runs: the files are entered
// "intent to add" into a throw-away index holding nothing else, and that index is diffed against
// the working tree. Entries that cannot be confirmed stay empty in the answer (nullopt).
std::vector<std::optional<std::string>> batched_new_file_patches(
    const std::string& worktree, const std::vector<std::string>& paths) {
  std::vector<std::optional<std::string>> patches(paths.size());
  if (paths.empty()) return patches;
  ScratchFolder scratch;
  if (!scratch.ok()) return patches;
  const std::string index_file = scratch.path() + "/index";

  std::string listing;
  for (const auto& path : paths) listing.append(path).push_back('\0');
  if (!run_git_raw(worktree,
                   {"--literal-pathspecs", "add", "--intent-to-add", "--pathspec-from-file=-",
                    "--pathspec-file-nul"},
                   {{"GIT_INDEX_FILE", index_file}}, listing)) {
    return patches;
  }
  auto output =
      run_git_raw(worktree, {"diff", "--raw", "-z", "-p"}, {{"GIT_INDEX_FILE", index_file}});
  if (!output) return patches;
  auto pairs = split_raw_patch_output(*output);
  if (!pairs) return patches;

  std::vector<std::pair<std::string_view, const RawFilePatch*>> by_path;
  for (const auto& pair : *pairs) {
    if (pair.status == 'A' && pair.paths.size() == 1) by_path.emplace_back(pair.paths[0], &pair);
  }
  std::sort(by_path.begin(), by_path.end());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto found = std::lower_bound(by_path.begin(), by_path.end(),
                                  std::pair<std::string_view, const RawFilePatch*>(paths[i], {}));
    if (found == by_path.end() || found->first != paths[i]) continue;
    const std::string full_path = worktree + "/" + paths[i];
    struct stat info;
    if (::lstat(full_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    auto contents = read_whole_file(full_path);
    if (!contents) continue;
    if (is_plain_new_file_patch(found->second->patch, *contents, (info.st_mode & S_IXUSR) != 0)) {
      patches[i] = decode_utf8_lossy(found->second->patch);
    }
  }
  return patches;
}

}  // namespace

std::optional<std::vector<RawFilePatch>> split_raw_patch_output(std::string_view output) {
  std::vector<RawFilePatch> pairs;
  size_t position = 0;
  while (position < output.size() && output[position] == ':') {
    std::string header;
    RawFilePatch pair;
    if (!read_nul_field(output, position, header)) return std::nullopt;
    const size_t status_at = header.rfind(' ');
    if (status_at == std::string::npos || status_at + 1 >= header.size()) return std::nullopt;
    pair.status = header[status_at + 1];
    const size_t path_count = (pair.status == 'R' || pair.status == 'C') ? 2 : 1;
    for (size_t i = 0; i < path_count; ++i) {
      if (!read_nul_field(output, position, pair.paths.emplace_back())) return std::nullopt;
    }
    pairs.push_back(std::move(pair));
  }
  if (position < output.size()) {
    if (output[position] != '\0') return std::nullopt;
    ++position;
  }
  auto parts = split_patch_parts(output.substr(position));
  if (!parts) return std::nullopt;

  size_t next_part = 0;
  for (auto& pair : pairs) {
    if (pair.status == 'U') return std::nullopt;
    const size_t part_count = pair.status == 'T' ? 2 : 1;
    for (size_t i = 0; i < part_count; ++i) {
      if (next_part >= parts->size()) return std::nullopt;
      const std::string_view part = (*parts)[next_part++];
      if (!first_line_ends_with_path(part, pair.paths.back())) return std::nullopt;
      pair.patch.append(part);
    }
  }
  if (next_part != parts->size()) return std::nullopt;
  return pairs;
}

std::optional<std::string> read_whole_patch(const std::string& worktree, const std::string& fork) {
  return run_git_raw(worktree, {"diff", "--raw", "-z", "-p", "--end-of-options", fork, "--"});
}

std::vector<std::string> tracked_file_patches(const std::string& worktree, const std::string& fork,
                                              const std::optional<std::string>& whole_patch,
                                              const std::vector<std::vector<std::string>>& files) {
  std::vector<std::string> patches(files.size());
  if (files.empty()) return patches;
  std::optional<std::vector<RawFilePatch>> pairs;
  if (whole_patch) pairs = split_raw_patch_output(*whole_patch);
  if (!pairs) {
    for (size_t i = 0; i < files.size(); ++i) {
      patches[i] = single_tracked_patch(worktree, fork, files[i]);
    }
    return patches;
  }

  // Every path a pair touches, sorted, so that a path and everything below it are found together.
  std::vector<std::pair<std::string_view, size_t>> touched;
  for (size_t i = 0; i < pairs->size(); ++i) {
    for (const auto& path : (*pairs)[i].paths) touched.emplace_back(path, i);
  }
  std::sort(touched.begin(), touched.end());

  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<size_t> matching;
    for (const auto& wanted : files[i]) {
      for (auto it = std::lower_bound(touched.begin(), touched.end(),
                                      std::pair<std::string_view, size_t>(wanted, 0));
           it != touched.end() && starts_with(it->first, wanted); ++it) {
        if (literally_matches(wanted, it->first) &&
            std::find(matching.begin(), matching.end(), it->second) == matching.end()) {
          matching.push_back(it->second);
        }
      }
    }
    // A file whose paths meet exactly one pair, its own, reads the same as in a run of its own.
    // Anything else is left to git: a path that is also a folder of other changed files (a file
    // that became a folder) takes them into git's answer, and a file without a pair means the
    // worktree changed between the runs.
    if (matching.size() == 1 && (*pairs)[matching.front()].paths == files[i]) {
      patches[i] = decode_utf8_lossy((*pairs)[matching.front()].patch);
    } else {
      patches[i] = single_tracked_patch(worktree, fork, files[i]);
    }
  }
  return patches;
}

std::vector<std::string> untracked_file_patches(const std::string& worktree,
                                                const std::vector<std::string>& paths) {
  std::vector<std::string> patches(paths.size());
  std::vector<size_t> regular_files;
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat info;
    const std::string full_path = worktree + "/" + paths[i];
    if (::lstat(full_path.c_str(), &info) != 0) {
      // git cannot open a missing file either and prints nothing on standard output.
      if (errno != ENOENT && errno != ENOTDIR) {
        patches[i] = single_untracked_patch(worktree, paths[i]);
      }
      continue;
    }
    if (S_ISREG(info.st_mode)) {
      regular_files.push_back(i);
    } else {
      patches[i] = single_untracked_patch(worktree, paths[i]);
    }
  }

  std::vector<std::string> batch;
  batch.reserve(regular_files.size());
  for (size_t index : regular_files) batch.push_back(paths[index]);
  auto batched = batched_new_file_patches(worktree, batch);
  for (size_t i = 0; i < regular_files.size(); ++i) {
    patches[regular_files[i]] =
        batched[i] ? std::move(*batched[i]) : single_untracked_patch(worktree, batch[i]);
  }
  return patches;
}

}  // namespace zarn
