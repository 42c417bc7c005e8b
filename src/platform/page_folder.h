// Where `zarn serve` finds the page's files. Normally the copy compiled into the binary; for page
// development ZARN_PAGE_DIR names a folder (a fresh `npm run build` in ui/, that is ui/dist) whose
// files are served instead, so a change to the page needs no rebuild of the core.
//
// From the folder only regular files lying inside it are served: a path with "." or ".." segments,
// a backslash or a NUL byte is refused, and so is a file that a symbolic link takes outside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

struct PageFile {
  std::string content_type;
  std::string content;
};

// ZARN_PAGE_DIR when set and not empty.
std::optional<std::string> page_folder_override();

// The file at the request path `path` ("/" means "/index.html") in `folder`; nothing when there is
// no such file or the path is refused.
std::optional<PageFile> read_page_file(const std::string& folder, std::string_view path);

// The file from the override folder when there is one, else the compiled-in copy.
std::optional<PageFile> find_page_file(std::string_view path);

}  // namespace zarn
