// The confinement of one agent run or setup command: a bubblewrap (bwrap) command line that the
// run's login shell is started under, and a per-run folder that holds what the run may write of
// the repository until Zarn takes it over when the run ends.
//
// Inside, the run has new mount, PID, IPC and UTS namespaces (and a user namespace where bwrap
// needs one to run unprivileged), no capabilities at all (so that, as root, nothing can remount
// what is read-only), a private /tmp, its own /dev and /proc, and dies with the process that
// started it. The whole file system is read-only except:
//  - the card's worktree (its ".git" file stays read-only: it decides which repository git, and
//    Zarn after the run, work in);
//  - the tool's own state in the home folder (kToolStatePaths) and the policy's writable paths;
//  - OpenCode's folder in the common git folder;
//  - what a commit on the card's branch needs, and no more: the worktree's own admin folder
//    (index, HEAD, logs), with its "commondir" and "gitdir" read-only; new objects go to the
//    per-run object folder (GIT_OBJECT_DIRECTORY, with the repository's objects as the
//    alternate, read-only), and the folder of refs holding the card's branch is a per-run copy,
//    as is its log folder. So no object of the repository can be deleted or rewritten, no other
//    branch moved, neither config nor hooks changed. finish() then brings the run's new objects
//    into the repository (checked by git as it unpacks them) and moves the card's branch alone,
//    from where it was to where the run left it.
// The home folder is a fresh, empty folder of the run with every entry of the real one bound
// back read-only (tools write their own files beside their config, Claude Code a temporary file
// and a lock beside ~/.claude.json: those land in the fresh folder and go with the run). Hidden
// (an empty folder or an empty file in their place): kHiddenHomePaths, Zarn's data folder and
// private folder (the prompt file of the run is bound back read-only), the other projects'
// folders and their worktrees, the session bus and keyring sockets, and the policy's hide paths.
// DBUS_SESSION_BUS_ADDRESS is unset. Input pushed into the terminal from inside (TIOCSTI) is
// refused by a seccomp filter.
//
// Network: "open" shares the host's; "none" gives a network namespace of its own with loopback
// alone; "providers" the same, and, when a proxy socket is given, the socket at
// kProxySocketInside, the proxy variables naming kProxyAddress, and the command started through
// `<zarn> sandbox-relay <socket> <port> --`, which forwards the port to the socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/sandbox_policy.h"
#include "util/result.h"

namespace zarn {

inline constexpr std::string_view kProxySocketInside = "/tmp/.zarn-proxy.sock";
inline constexpr std::string_view kProxyPortInside = "3128";
inline constexpr std::string_view kProxyAddress = "http://127.0.0.1:3128";

// Relative to the home folder.
extern const std::vector<std::string_view> kToolStatePaths;
extern const std::vector<std::string_view> kHiddenHomePaths;

// Where the run is and what it may not see. Paths are absolute.
struct ConfinementRequest {
  std::string worktree;          // writable; for a project without git, the project folder
  std::string common_git_dir;    // empty: no repository
  std::string worktree_git_dir;  // the worktree's admin folder; empty: none
  std::string branch;            // the card's branch ("zarn/<id>"); empty: no commit expected
  std::string home;
  std::string data_dir;
  std::string private_dir;                  // Zarn's private folder; hidden
  std::vector<std::string> hidden_folders;  // the other projects' folders and worktrees
  std::vector<std::string> readable_files;  // bound back read-only (the run's prompt file)
  std::string runtime_dir;                  // $XDG_RUNTIME_DIR; empty: none
  SandboxPolicy policy;
  std::string proxy_socket;  // empty: none
  std::string zarn_binary;   // for the relay in front of the command
};

// The per-run folder's parts the command line names.
struct ConfinementLayout {
  std::string run_dir;
  std::string objects;        // GIT_OBJECT_DIRECTORY inside
  std::string refs_copy;      // bound over the branch's ref folder
  std::string ref_logs_copy;  // bound over the branch's log folder
  std::string seccomp_filter;
  std::string home;                       // the fresh home folder
  std::vector<std::string> home_entries;  // the real home folder's entry names
};

// The command line that runs `inner` (a program and its arguments) confined as `request` says,
// with the per-run folder `layout`. Nothing is created; of the paths named, only what kind each is
// (folder, other, missing) is read: a missing one is left out, a hidden file gets an empty file in
// its place and a hidden folder an empty read-only one.
std::vector<std::string> confinement_argv(const ConfinementRequest& request,
                                          const ConfinementLayout& layout,
                                          const std::vector<std::string>& inner);

// Whether confinement can be had here: nothing when it can, else why not (bwrap missing, user
// namespaces off, ...). Asked of the system once per process (probe_sandbox of the bwrap found
// first in /usr/bin, then on PATH); the answer is kept.
std::optional<std::string> sandbox_unavailable_reason();

// Starts `bwrap` (empty: there is none) with the namespaces and mounts a run needs around
// /bin/true: nothing when it succeeds, else bwrap's last line of error.
std::optional<std::string> probe_sandbox(const std::string& bwrap);

// One confined run. Move-only; destroying it removes the per-run folder (after finish(), or
// without writing anything back when finish() was never called).
class ConfinedRun {
 public:
  // Checks availability ("Sandbox unavailable: <reason>"), creates the per-run folder inside
  // the private folder and what must exist to be bound (the branch's ref and log folders), and
  // copies the branch's ref folder.
  static Result<ConfinedRun> prepare(ConfinementRequest request);

  ConfinedRun(ConfinedRun&& other) noexcept;
  ConfinedRun& operator=(ConfinedRun&& other) noexcept;
  ConfinedRun(const ConfinedRun&) = delete;
  ConfinedRun& operator=(const ConfinedRun&) = delete;
  ~ConfinedRun();

  // The command line that runs `inner` confined.
  std::vector<std::string> wrap(const std::vector<std::string>& inner) const;

  // Brings the run's commits into the repository and moves the card's branch to them, when the
  // branch moved inside; refuses when the branch moved outside meanwhile. Only the first call
  // acts. On a failure the per-run folder stays (the message names it): the commits are there.
  Status finish();

  const ConfinementRequest& request() const { return request_; }

 private:
  ConfinedRun(ConfinementRequest request, ConfinementLayout layout, std::string start_commit);
  void remove_run_dir();
  Status take_over();

  ConfinementRequest request_;
  ConfinementLayout layout_;
  std::string start_commit_;  // the branch's commit when the run began; empty: none
  bool finished_ = false;
  bool kept_ = false;  // finish() failed: the folder outlives the run
};

// The request for a run in `worktree` (a card's worktree, or the project folder without git) of
// `project`, filled from the system: the repository's folders (read from the worktree's ".git"
// file), HOME, the data and private folders, $XDG_RUNTIME_DIR, the other projects of the board
// and this binary's path.
Result<ConfinementRequest> confinement_request_for(const std::string& project,
                                                   const std::string& worktree,
                                                   const std::string& branch,
                                                   const SandboxPolicy& policy);

// The program that carries "sandbox-relay" inside a confinement: this process's own executable,
// which is zarn, unless set here (a test binary, which is not zarn, names the zarn it was built
// with). Set before any run starts.
void set_relay_program(std::string path);

}  // namespace zarn
