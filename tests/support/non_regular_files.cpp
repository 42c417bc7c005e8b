/*
 * Offers three ways to put something other than a regular file at a path: a named pipe, a symbolic
 * link and a folder. A test can run the same check against each. ends_without_waiting runs work
 * that might block on such a path. It gives the work a minute, then frees it by opening and
 * closing every named pipe under the folder until it returns.
 */
#include "support/non_regular_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "support/test_support.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

void make_parent(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
}

// Opening the write end releases a reader blocked in open(); closing it gives that reader EOF.
void release_fifo_readers(const std::string& folder) {
  std::error_code error;
  for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
       walk.increment(error)) {
    if (!walk->is_fifo(error)) continue;
    // O_NONBLOCK makes opening the write end fail at once when no reader is waiting, so the walk
    // itself never blocks.
    const int fd = ::open(walk->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

const std::vector<NonRegularFile>& non_regular_files() {
  // A function-local static, built once on the first call and shared by every later call.
  static const std::vector<NonRegularFile> files = {
      {"a named pipe",
       [](const std::string& path, const std::string&) {
         make_parent(path);
         // The contents are unused. A reader that opens this path blocks until a writer appears.
         if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
       }},
      {"a symbolic link",
       [](const std::string& path, const std::string& contents) {
         // The link points to a sibling holding the contents, so following the link reads them.
         const std::string target = path + "-target";
         write_file(target, contents);
         fs::create_symlink(target, path);
       }},
      {"a folder",
       [](const std::string& path, const std::string& contents) {
         // The path names a folder; the contents go to inside.json within it.
         write_file(path + "/inside.json", contents);
       }},
  };
  return files;
}

bool ends_without_waiting(const std::function<void()>& work, const std::string& folder) {
  auto ended = std::async(std::launch::async, work);
  if (ended.wait_for(std::chrono::minutes(1)) == std::future_status::ready) {
    // get() rethrows any exception the work raised.
    ended.get();
    return true;
  }
  // Keeps releasing every 100 ms, because the work may open another named pipe after each release.
  // It returns only once the work ends, so false means the work blocked for at least a minute.
  while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    release_fifo_readers(folder);
  }
  ended.get();
  return false;
}

}  // namespace zarn::testing
