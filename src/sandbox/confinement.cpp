/*
 * Builds and manages the bwrap confinement of one run. confinement_request_for gathers paths from
 * the worktree's .git file and from the environment. ConfinedRun::prepare checks availability once
 * per process, makes the per-run folder (object folder, ref and log copies, seccomp filter, fresh
 * home) and copies the branch's refs. wrap passes the request and layout to confinement_argv,
 * where the order of bwrap's mount words decides what is visible, hidden and writable. finish
 * calls take_over, which packs the run's new objects with git, unpacks them into the repository
 * and moves the branch only from the commit recorded at prepare; the per-run folder lives as long
 * as the ConfinedRun, unless finish fails.
 */
#include "sandbox/confinement.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sandbox/board_projects.h"
#include "util/data_directory.h"
#include "util/private_folder.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {
namespace fs = std::filesystem;

// prepare creates each missing entry in the real home, and confinement_argv binds each one
// writable on top of the read-only bind add_home gives the same entry.
const std::vector<std::string_view> kToolStatePaths = {
    ".claude",
    ".codex",
    ".gemini",
    ".config/opencode",
    ".local/share/opencode",
    ".local/state/opencode",
    ".cache",
    ".npm",
};

// An entry without a slash is hidden because add_home never binds it back into the fresh home. One
// with a slash sits inside a folder that is bound back, so add_home must cover it explicitly.
const std::vector<std::string_view> kHiddenHomePaths = {
    ".ssh",
    ".gnupg",
    ".aws",
    ".config/gh",
    ".netrc",
    ".git-credentials",
    ".docker",
    ".kube",
    ".local/share/keyrings",
    ".password-store",
};

namespace {

// A function-local static, so set_relay_program and confinement_request_for share one string built
// on first use; empty means this process's own executable.
std::string& relay_program() {
  static std::string program;
  return program;
}

// Copied into the run's fresh home folder rather than bound: the tool replaces it through a
// rename, which a bound file refuses. What the run writes there goes with the run.
const std::vector<std::string_view> kCopiedHomeFiles = {".claude.json"};

// Hidden in $XDG_RUNTIME_DIR: the session bus and the keyring.
const std::vector<std::string_view> kHiddenRuntimePaths = {"bus", "keyring", "gnupg"};

// Run as `sh -c` with the filter path as $0 and bwrap with its arguments as $@. The shell opens
// the filter on descriptor 3 and execs bwrap, whose `--seccomp 3` then reads it.
const char kShellWithFilter[] = "exec \"$@\" 3<\"$0\"";

enum class Kind { kMissing, kFolder, kOther };

// lstat does not follow links, so a symbolic link (even to a folder, even dangling) is kOther; any
// lstat failure counts as missing.
Kind kind_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Kind::kMissing;
  return S_ISDIR(info.st_mode) ? Kind::kFolder : Kind::kOther;
}

// Matches whole path components: with folder "/a/b", both "/a/b" and "/a/b/c" are within but
// "/a/bc" is not. An empty folder holds nothing.
bool is_within(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.starts_with(prefix);
}

// For "zarn/42" this gives "zarn"; a branch without a slash gives "", so its ref lies directly in
// refs/heads.
std::string parent_of_branch(const std::string& branch) {
  const size_t slash = branch.rfind('/');
  return slash == std::string::npos ? std::string() : branch.substr(0, slash);
}

// For "zarn/42" this gives "42", the ref's file name inside the folder that branch_ref_folder
// names.
std::string leaf_of_branch(const std::string& branch) {
  const size_t slash = branch.rfind('/');
  return slash == std::string::npos ? branch : branch.substr(slash + 1);
}

// For branch "zarn/42" this gives "<common>/refs/heads/zarn". That is the whole folder holding the
// branch's ref and those of its siblings, and the per-run copy is bound over it.
std::string branch_ref_folder(const ConfinementRequest& request) {
  const std::string parent = parent_of_branch(request.branch);
  return request.common_git_dir + "/refs/heads" + (parent.empty() ? "" : "/" + parent);
}

// The same folder as branch_ref_folder, under logs/refs/heads, for the branch's reflog.
std::string branch_log_folder(const ConfinementRequest& request) {
  const std::string parent = parent_of_branch(request.branch);
  return request.common_git_dir + "/logs/refs/heads" + (parent.empty() ? "" : "/" + parent);
}

// Collects bwrap words in call order. bwrap applies mounts in that order, so a later bind covers
// an earlier one at the same or an inner path. Each helper reads the path's kind first, so a
// missing path adds no words.
class Arguments {
 public:
  void add(std::initializer_list<std::string_view> words) {
    for (auto word : words) words_.emplace_back(word);
  }
  // Puts an empty folder or an empty file in place of what is there; nothing for what is not.
  void hide(const std::string& path) {
    switch (kind_of(path)) {
      case Kind::kMissing:
        return;
      case Kind::kFolder:
        // 0555 leaves the empty tmpfs readable and searchable but not writable.
        add({"--perms", "0555", "--tmpfs", path});
        return;
      case Kind::kOther:
        // A file, socket or link is covered read-only by /dev/null, so it reads as empty.
        add({"--ro-bind", "/dev/null", path});
        return;
    }
  }
  void writable(const std::string& path) {
    if (kind_of(path) != Kind::kMissing) add({"--bind", path, path});
  }
  void read_only(const std::string& path) {
    if (kind_of(path) != Kind::kMissing) add({"--ro-bind", path, path});
  }
  // Moves the words out, leaving the object empty.
  std::vector<std::string> take() { return std::move(words_); }

 private:
  std::vector<std::string> words_;
};

// An empty home or "/" adds nothing. Otherwise the run's fresh folder covers the real home, and
// each real entry from layout.home_entries is bound back read-only at its own path.
void add_home(Arguments& args, const ConfinementRequest& request, const ConfinementLayout& layout) {
  if (request.home.empty() || request.home == "/") return;
  // Source is the fresh folder and target is the real home path, so inside, $HOME shows the fresh
  // folder.
  args.add({"--bind", layout.home, request.home});
  const auto is_hidden_entry = [](const std::string& name) {
    for (auto hidden : kHiddenHomePaths) {
      if (hidden == name) return true;
    }
    for (auto copied : kCopiedHomeFiles) {
      if (copied == name) return true;
    }
    return false;
  };
  for (const auto& name : layout.home_entries) {
    // Hidden names are thus absent inside. Copied names stay the writable copies prepare put into
    // the fresh folder.
    if (is_hidden_entry(name)) continue;
    args.read_only(request.home + "/" + name);
  }
  // Only names with a slash need a mount: ".config/gh" lies under ".config", which was bound back
  // above, so it is covered on top of that bind.
  for (auto hidden : kHiddenHomePaths) {
    if (hidden.find('/') != std::string_view::npos)
      args.hide(request.home + "/" + std::string(hidden));
  }
}

// Adds nothing without a repository. Otherwise the repository is readable, git gets the run's own
// writable object folder with the repository's objects as alternate, and the run's ref and log
// copies cover the branch's folders.
void add_git(Arguments& args, const ConfinementRequest& request, const ConfinementLayout& layout) {
  if (request.common_git_dir.empty()) return;
  const std::string& common = request.common_git_dir;
  // Seen even where the private /tmp covers it.
  args.read_only(common);
  // The per-run folder lies inside the private folder that confinement_argv hides before calling
  // this. Binding it at its own path afterwards makes it reachable and writable again.
  args.add({"--bind", layout.objects, layout.objects});
  args.add({"--setenv", "GIT_OBJECT_DIRECTORY", layout.objects});
  args.add({"--setenv", "GIT_ALTERNATE_OBJECT_DIRECTORIES", common + "/objects"});
  args.writable(common + "/opencode");
  // The admin folder is writable for index, HEAD and logs. commondir and gitdir, which tell git
  // where the repository and worktree are, are bound back read-only on top.
  if (!request.worktree_git_dir.empty()) {
    args.writable(request.worktree_git_dir);
    args.read_only(request.worktree_git_dir + "/commondir");
    args.read_only(request.worktree_git_dir + "/gitdir");
    args.read_only(request.worktree_git_dir + "/config.worktree");
  }
  // Both targets must exist, and prepare creates them. Writes reach only the copies, so a move of
  // any other branch in that folder inside the run is never taken over.
  if (!request.branch.empty()) {
    args.add({"--bind", layout.refs_copy, branch_ref_folder(request)});
    args.add({"--bind", layout.ref_logs_copy, branch_log_folder(request)});
  }
}

// "open" adds nothing, so the host's network stays. Every other policy gets its own network
// namespace, and only "providers" with a proxy socket also gets the socket and the proxy
// variables.
void add_network(Arguments& args, const ConfinementRequest& request) {
  if (request.policy.network == SandboxPolicy::Network::open) return;
  args.add({"--unshare-net"});
  if (request.policy.network != SandboxPolicy::Network::providers || request.proxy_socket.empty()) {
    return;
  }
  args.add({"--ro-bind", request.proxy_socket, kProxySocketInside});
  // Tools differ in which spelling they read, so both upper- and lower-case names are set.
  for (auto name : {"HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy", "ALL_PROXY"}) {
    args.add({"--setenv", name, kProxyAddress});
  }
}

// A classic BPF program for seccomp: ioctl(TIOCSTI) and ioctl(TIOCLINUX) fail with EPERM, as
// does every call of another architecture's or ABI's numbering (the numbers differ there).
std::string tiocsti_filter() {
#if defined(__x86_64__)
  // Trace of the program below. Load the architecture; if it equals kArchitecture, skip the
  // refusal. Load the call number and refuse numbers at or above 0x40000000. For ioctl, load the
  // low 32 bits of its second argument, the request, and refuse TIOCSTI or TIOCLINUX. Anything
  // else reaches ALLOW. Each jump's two counts are instructions skipped when true and when false.
  constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
  // Other processors get an empty filter, which probe_sandbox reports as unavailable, so prepare
  // refuses every run there.
  return {};
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // args[1] begins 8 bytes into args. Each argument is 64 bits, so its low half is the first 4
  // bytes on little-endian and the last 4 on big-endian.
  constexpr uint32_t kLowHalf = 0;
#else
  constexpr uint32_t kLowHalf = 4;
#endif
  // The refused call does not run; it returns -1 with errno EPERM.
  constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  const sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8 + kLowHalf),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // The raw bytes of the sock_filter array, which prepare writes to the filter file as they are.
  return std::string(reinterpret_cast<const char*>(program), sizeof program);
}

// /usr/bin comes first, then only absolute PATH entries, so a relative entry never resolves
// against the current folder. Returns empty when none is found.
std::string find_bwrap() {
  if (::access("/usr/bin/bwrap", X_OK) == 0) return "/usr/bin/bwrap";
  const char* path = std::getenv("PATH");
  for (const auto& folder : split(path ? path : "", ':')) {
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = folder + "/bwrap";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Searched once per process, so a bwrap installed later is not seen.
const std::string& bwrap_path() {
  static const std::string path = find_bwrap();
  return path;
}

}  // namespace

std::optional<std::string> probe_sandbox(const std::string& bwrap) {
  if (bwrap.empty()) return "bubblewrap (bwrap) is not installed";
  if (tiocsti_filter().empty()) return "no terminal input filter for this processor";
  ProcessSpec spec;
  spec.program = bwrap;
  spec.args = {"--die-with-parent",
               "--unshare-pid",
               "--unshare-ipc",
               "--unshare-uts",
               "--unshare-net",
               "--cap-drop",
               "ALL",
               "--ro-bind",
               "/",
               "/",
               "--dev",
               "/dev",
               "--proc",
               "/proc",
               "--tmpfs",
               "/tmp",
               "--",
               "/bin/true"};
  // Bounds the probe so that a hanging bwrap cannot stall the caller.
  spec.time_limit = std::chrono::seconds(20);
  auto probe = run_process(spec);
  if (!probe) return "bwrap could not be started: " + probe.error();
  if (probe->succeeded()) return std::nullopt;
  std::string reason;
  // The last non-blank line of stderr is the reason: stderr "warning\n\nbwrap: denied\n" gives
  // "bwrap: denied".
  for (const auto& line : split(probe->standard_error, '\n')) {
    if (!trim(line).empty()) reason = std::string(trim(line));
  }
  if (reason.empty()) return std::string("bwrap failed to start a confined process");
  return reason;
}

namespace {

// A missing, unreadable or empty file gives "". Surrounding blanks are trimmed.
std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return std::string(trim(line));
}

// 40 or 64 lowercase hex characters, the lengths of SHA-1 and SHA-256 ids; uppercase is refused.
bool is_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The commit a branch's ref names in the common git folder: its loose file, else packed-refs.
std::string branch_commit(const std::string& common, const std::string& branch) {
  std::string loose = read_first_line(common + "/refs/heads/" + branch);
  if (is_object_id(loose)) return loose;
  std::ifstream packed(common + "/packed-refs");
  const std::string wanted = "refs/heads/" + branch;
  // Each line reads "<id> <ref>". The header line starting with '#' and peeled lines starting with
  // '^' fail the id check. With no match the result is "", which prepare records as no start
  // commit.
  for (std::string line; std::getline(packed, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.substr(space + 1) == wanted &&
        is_object_id(line.substr(0, space))) {
      return line.substr(0, space);
    }
  }
  return {};
}

Error preparation_error(const std::string& what, const std::string& reason) {
  return Error{"Could not prepare the sandbox: " + what + ": " + reason};
}

// The ids of the loose objects of an object folder.
std::vector<std::string> loose_objects(const std::string& folder) {
  std::vector<std::string> ids;
  std::error_code error;
  // Only two-character subfolders are fan folders, so "pack" and "info" are skipped. An id is
  // prefix plus file name: "ab" and 38 more characters make 40. A folder that cannot be opened
  // yields no ids.
  for (const auto& fan : fs::directory_iterator(folder, error)) {
    const std::string prefix = fan.path().filename().string();
    if (prefix.size() != 2 || !fan.is_directory()) continue;
    for (const auto& object : fs::directory_iterator(fan.path(), error)) {
      const std::string id = prefix + object.path().filename().string();
      if (is_object_id(id)) ids.push_back(id);
    }
  }
  return ids;
}

// git on the common git folder; a failure reads `failed` and git's last line.
Status run_git_step(const std::string& common, const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::string>> env, std::string input,
                    const std::string& failed, std::string* output = nullptr) {
  ProcessSpec spec;
  spec.program = "git";
  // --git-dir points git at the common folder, whatever the current folder is.
  spec.args = {"--git-dir=" + common};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = std::move(env);
  spec.stdin_data = std::move(input);
  auto ran = run_process(spec);
  if (!ran) return Error{failed + ran.error()};
  if (!ran->succeeded()) {
    std::string last;
    for (const auto& line : split(ran->standard_error, '\n')) {
      if (!trim(line).empty()) last = std::string(trim(line));
    }
    // The message is `failed` with the detail appended: "Could not take over ...: " followed by
    // git's last line, or by "git failed" when stderr is blank.
    return Error{failed + (last.empty() ? "git failed" : last)};
  }
  if (output) *output = std::move(ran->standard_output);
  return {};
}

}  // namespace

std::vector<std::string> confinement_argv(const ConfinementRequest& request,
                                          const ConfinementLayout& layout,
                                          const std::vector<std::string>& inner) {
  Arguments args;
  // /bin/sh runs the script; the next word becomes $0 (the filter path) and bwrap's path $1, so
  // bwrap's own options follow directly.
  args.add({"/bin/sh", "-c", kShellWithFilter, layout.seccomp_filter, bwrap_path()});
  args.add({"--die-with-parent", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--cap-drop",
            "ALL", "--seccomp", "3"});
  // The whole host is read-only first; every later mount refines that.
  args.add({"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"});
  add_network(args, request);
  add_home(args, request, layout);

  // Hidden: what no run may see, then the other projects and the user's own list.
  if (!request.data_dir.empty()) args.hide(request.data_dir);
  if (!request.private_dir.empty()) args.hide(request.private_dir);
  if (!request.runtime_dir.empty()) {
    for (auto name : kHiddenRuntimePaths) args.hide(request.runtime_dir + "/" + std::string(name));
  }
  // A hidden folder may hold the worktree (bound back below), never the repository.
  const auto holds_the_run = [&](const std::string& path) {
    // If common "/p/.git" lies within hidden folder "/p", "/p" is not hidden, or the repository
    // would vanish. A worktree under a hidden folder is bound back by writable(request.worktree)
    // below.
    return !request.common_git_dir.empty() && is_within(request.common_git_dir, path);
  };
  for (const auto& folder : request.hidden_folders) {
    if (!holds_the_run(folder)) args.hide(folder);
  }
  for (const auto& path : request.policy.hide_paths) args.hide(path);

  // Writable on top: the worktree, the tool's state, the repository's parts of the run.
  args.writable(request.worktree);
  // The worktree's .git is read-only on top of its writable bind.
  args.read_only(request.worktree + "/.git");
  // These writable binds come after add_home's read-only binds of the same entries, so they win.
  for (auto relative : kToolStatePaths) {
    if (!request.home.empty()) args.writable(request.home + "/" + std::string(relative));
  }
  for (const auto& path : request.policy.writable_paths) args.writable(path);
  add_git(args, request, layout);
  // Last, so the prompt file shows through the hidden private folder that holds it.
  for (const auto& file : request.readable_files) args.read_only(file);

  // No --chdir: bwrap stays in the folder it was started in (the agent's, inside the worktree).
  args.add({"--unsetenv", "DBUS_SESSION_BUS_ADDRESS"});
  // The run's own /tmp is where it may write temporary files; a TMPDIR of the user's elsewhere is
  // read-only inside.
  args.add({"--setenv", "TMPDIR", "/tmp"});
  const bool relayed =
      request.policy.network == SandboxPolicy::Network::providers && !request.proxy_socket.empty();
  args.add({"--"});
  if (relayed) {
    // The relay goes between bwrap's "--" and `inner`, so it starts first and receives `inner`
    // after its own "--".
    args.add({request.zarn_binary, "sandbox-relay", kProxySocketInside, kProxyPortInside, "--"});
  }
  std::vector<std::string> words = args.take();
  // `inner` follows bwrap's "--", so bwrap never reads its words as options.
  words.insert(words.end(), inner.begin(), inner.end());
  return words;
}

std::optional<std::string> sandbox_unavailable_reason() {
  static std::once_flag once;
  static std::optional<std::string> reason;
  // call_once makes concurrent first callers wait for one probe; later calls return a copy of the
  // kept answer.
  std::call_once(once, [] { reason = probe_sandbox(bwrap_path()); });
  return reason;
}

Result<ConfinedRun> ConfinedRun::prepare(ConfinementRequest request) {
  if (auto reason = sandbox_unavailable_reason()) {
    return Error{"Sandbox unavailable: " + *reason};
  }
  auto private_dir = private_folder();
  if (!private_dir) return std::move(private_dir).take_error();
  auto random = random_hex(12);
  if (!random) return std::move(random).take_error();
  ConfinementLayout layout;
  layout.run_dir = *private_dir + "/sandbox-" + *random;
  layout.objects = layout.run_dir + "/objects";
  layout.refs_copy = layout.run_dir + "/refs";
  layout.ref_logs_copy = layout.run_dir + "/logs";
  layout.seccomp_filter = layout.run_dir + "/terminal-input.bpf";
  layout.home = layout.run_dir + "/home";
  std::error_code error;
  // create_directories also makes run_dir itself as the parent of each part.
  for (const auto& folder : {layout.objects, layout.refs_copy, layout.ref_logs_copy, layout.home}) {
    fs::create_directories(folder, error);
    if (error) return preparation_error(folder, error.message());
  }
  // The run exists before any later step can fail, so each error return below destroys it, and its
  // destructor removes the per-run folder.
  ConfinedRun run(request, layout, {});
  {
    std::ofstream filter(layout.seccomp_filter, std::ios::binary);
    filter << tiocsti_filter();
    if (!filter.flush()) return preparation_error(layout.seccomp_filter, "write failed");
  }
  // Missing state folders are made in the real home with owner-only permissions; errors are
  // ignored. Listing the home afterwards puts the new folders among home_entries.
  if (!request.home.empty()) {
    // A tool's state folder made inside would go with the run: it is made where it belongs.
    for (auto relative : kToolStatePaths) {
      const fs::path folder = fs::path(request.home) / std::string(relative);
      if (kind_of(folder) == Kind::kMissing) {
        fs::create_directories(folder, error);
        fs::permissions(folder, fs::perms::owner_all, error);
      }
    }
    for (const auto& entry : fs::directory_iterator(request.home, error)) {
      // Entries go into run.layout_, the copy the run keeps. A home that cannot be read gives no
      // entries.
      run.layout_.home_entries.push_back(entry.path().filename().string());
    }
    for (auto name : kCopiedHomeFiles) {
      const fs::path source = fs::path(request.home) / std::string(name);
      if (kind_of(source) != Kind::kMissing) {
        fs::copy_file(source, fs::path(layout.home) / std::string(name), error);
      }
    }
  }
  if (!request.common_git_dir.empty() && !request.branch.empty()) {
    const std::string ref_folder = branch_ref_folder(request);
    const std::string log_folder = branch_log_folder(request);
    for (const auto& folder : {ref_folder, log_folder}) {
      fs::create_directories(folder, error);
      if (error) return preparation_error(folder, error.message());
    }
    fs::copy(ref_folder, layout.refs_copy, fs::copy_options::recursive, error);
    if (error) return preparation_error(ref_folder, error.message());
    const std::string own_log = log_folder + "/" + leaf_of_branch(request.branch);
    // Only this branch's log is copied; sibling logs are absent from the copy.
    if (kind_of(own_log) == Kind::kOther) {
      fs::copy_file(own_log, layout.ref_logs_copy + "/" + leaf_of_branch(request.branch), error);
    }
    // Read from the real ref, not the copy; take_over compares against it and hands it to
    // update-ref.
    run.start_commit_ = branch_commit(request.common_git_dir, request.branch);
  }
  return run;
}

ConfinedRun::ConfinedRun(ConfinementRequest request, ConfinementLayout layout,
                         std::string start_commit)
    : request_(std::move(request)),
      layout_(std::move(layout)),
      start_commit_(std::move(start_commit)) {}

ConfinedRun::ConfinedRun(ConfinedRun&& other) noexcept
    : request_(std::move(other.request_)),
      layout_(std::move(other.layout_)),
      start_commit_(std::move(other.start_commit_)),
      finished_(other.finished_) {
  // With run_dir cleared, the moved-from object's destructor removes nothing.
  other.layout_.run_dir.clear();
}

ConfinedRun& ConfinedRun::operator=(ConfinedRun&& other) noexcept {
  if (this != &other) {
    // This object's own folder goes first, unless kept, before it takes over `other`'s.
    remove_run_dir();
    request_ = std::move(other.request_);
    layout_ = std::move(other.layout_);
    start_commit_ = std::move(other.start_commit_);
    finished_ = other.finished_;
    kept_ = other.kept_;
    other.layout_.run_dir.clear();
  }
  return *this;
}

ConfinedRun::~ConfinedRun() {
  remove_run_dir();
}

void ConfinedRun::remove_run_dir() {
  // Clearing run_dir makes a second call do nothing.
  if (layout_.run_dir.empty() || kept_) return;
  std::error_code ignored;
  fs::remove_all(layout_.run_dir, ignored);
  layout_.run_dir.clear();
}

std::vector<std::string> ConfinedRun::wrap(const std::vector<std::string>& inner) const {
  return confinement_argv(request_, layout_, inner);
}

Status ConfinedRun::take_over() {
  if (request_.common_git_dir.empty() || request_.branch.empty()) return {};
  // Where the run left the branch is the leaf file in the ref copy, run_dir/refs/42 for "zarn/42".
  // If that is no id or equals the start, nothing is done.
  const std::string ended_at =
      read_first_line(layout_.refs_copy + "/" + leaf_of_branch(request_.branch));
  if (!is_object_id(ended_at) || ended_at == start_commit_) return {};
  const std::string& common = request_.common_git_dir;
  const std::string failed = "Could not take over the commits of the confined run: ";

  // Every loose object the run wrote, and what its branch reaches that the repository lacks;
  // unpack-objects names each by its content, so no object can come in under a false name.
  std::string wanted;
  for (const auto& id : loose_objects(layout_.objects)) wanted += id + "\n";
  wanted += ended_at + "\n";
  // "^start" excludes what the branch already reached when the run began.
  if (!start_commit_.empty()) wanted += "^" + start_commit_ + "\n";
  std::string pack;
  // --revs makes pack-objects read these lines from stdin as revisions. Objects are found in the
  // run's folder first and the repository's as alternate, and the pack is written to stdout.
  if (auto packed = run_git_step(common, {"pack-objects", "--revs", "--stdout", "-q"},
                                 {{"GIT_OBJECT_DIRECTORY", layout_.objects},
                                  {"GIT_ALTERNATE_OBJECT_DIRECTORIES", common + "/objects"}},
                                 wanted, failed, &pack);
      !packed) {
    return packed;
  }
  // The pack goes through stdin into the common folder's own object store.
  if (auto unpacked = run_git_step(common, {"unpack-objects", "-q"}, {}, std::move(pack), failed);
      !unpacked) {
    return unpacked;
  }
  // update-ref is given start_commit_ as the old value, so git refuses when the branch no longer
  // points there.
  return run_git_step(common,
                      {"update-ref", "-m", "commit (confined agent run)",
                       "refs/heads/" + request_.branch, ended_at, start_commit_},
                      {}, {}, failed);
}

Status ConfinedRun::finish() {
  if (finished_) return {};
  Status taken = take_over();
  // Set even on failure, so a second call returns success without retrying.
  finished_ = true;
  if (taken) return taken;
  // The run's commits exist nowhere else: its folder stays.
  kept_ = true;
  return Error{taken.error() + "\nThe run's objects and branch are kept in " + layout_.run_dir};
}

Result<ConfinementRequest> confinement_request_for(const std::string& project,
                                                   const std::string& worktree,
                                                   const std::string& branch,
                                                   const SandboxPolicy& policy) {
  ConfinementRequest request;
  request.worktree = worktree;
  request.policy = policy;
  const std::string dot_git = read_first_line(worktree + "/.git");
  constexpr std::string_view kGitDirPrefix = "gitdir: ";
  if (dot_git.starts_with(kGitDirPrefix)) {
    // Relative when git was asked to write it so (worktree.useRelativePaths).
    request.worktree_git_dir =
        (fs::path(worktree) / dot_git.substr(kGitDirPrefix.size())).lexically_normal().string();
    const std::string common = read_first_line(request.worktree_git_dir + "/commondir");
    std::error_code error;
    // commondir is taken relative to the admin folder: "../.." from "/r/.git/worktrees/w" resolves
    // to "/r/.git".
    const fs::path resolved =
        fs::weakly_canonical(fs::path(request.worktree_git_dir) / common, error);
    if (common.empty() || error) {
      return Error{"Sandbox unavailable: could not read the repository of " + worktree};
    }
    request.common_git_dir = resolved.string();
    request.branch = branch;
  } else if (kind_of(worktree + "/.git") == Kind::kFolder) {
    // The project's own checkout, without a card worktree: nothing of git is writable.
    request.common_git_dir.clear();
  }
  // Only absolute values are taken. Otherwise the field stays empty, which turns off the home
  // handling and the runtime hiding in confinement_argv.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') request.home = home;
  if (auto data = data_directory()) request.data_dir = data->string();
  request.private_dir = private_folder_path();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    request.runtime_dir = runtime;
  }
  // The other projects are found from the data folder read just above.
  request.hidden_folders = other_project_folders(request.data_dir, project);
  if (relay_program().empty()) {
    std::error_code error;
    // On failure read_symlink returns an empty path, leaving zarn_binary empty.
    request.zarn_binary = fs::read_symlink("/proc/self/exe", error).string();
  } else {
    request.zarn_binary = relay_program();
  }
  return request;
}

void set_relay_program(std::string path) {
  relay_program() = std::move(path);
}

}  // namespace zarn
