// What may stand where Zarn looks for a file of its own, for tests that show a reader refuses or
// skips it without waiting: a named pipe (which holds a blocking reader until a writer comes), a
// symbolic link to a file that would read well, and a folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zarn::testing {

struct NonRegularFile {
  std::string what;
  // Makes it at `path`, creating the parent folders; `contents` is what a regular file there
  // would hold (the link's target holds it, the folder holds a file with it).
  std::function<void(const std::string& path, const std::string& contents)> make;
};

// The FIFO, the symbolic link and the folder.
const std::vector<NonRegularFile>& non_regular_files();

// Runs `work` on a thread of its own and answers whether it ended within a minute. When it did
// not (a read waiting on a FIFO), every FIFO under `folder` is opened for writing and closed once,
// which lets such a reader go on, and the answer is false: the test fails instead of hanging.
bool ends_without_waiting(const std::function<void()>& work, const std::string& folder);

}  // namespace zarn::testing
