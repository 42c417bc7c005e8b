/*
 * Serves the page's files, either from a folder named by ZARN_PAGE_DIR or from the assets compiled
 * in. A request path is first checked as text. Then both the folder and the file are resolved
 * through symbolic links. The file is read only when it is a regular file whose resolved path
 * still begins with the folder's, and its content type comes from its extension.
 */
#include "platform/page_folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/embedded_assets.h"
#include "util/environment.h"
#include "util/text.h"

namespace zarn {
namespace {

// The same table the build uses when it compiles the page in (scripts/embed_page.py).
constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
};

std::string content_type_of(const std::filesystem::path& file) {
  // The match is exact and case-sensitive, so logo.PNG, or a file with no extension, gets
  // application/octet-stream.
  const std::string extension = file.extension().string();
  for (const auto& [known, type] : kContentTypes) {
    if (known == extension) return std::string(type);
  }
  return "application/octet-stream";
}

bool safe_relative_path(std::string_view relative) {
  // The NUL is part of the set only because the view is given an explicit length of two.
  if (relative.empty() ||
      relative.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return false;
  }
  for (const auto& segment : split(std::string(relative), '/')) {
    // A leading or doubled slash gives an empty segment. With dot segments also refused, the path
    // cannot climb out lexically.
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> page_folder_override() {
  return environment_text_non_empty("ZARN_PAGE_DIR");
}

std::optional<PageFile> read_page_file(const std::string& folder, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  // Once the leading slash is cut, //etc/passwd leaves /etc/passwd, whose empty first segment is
  // refused.
  if (path.front() != '/' || !safe_relative_path(path.substr(1))) return std::nullopt;
  std::error_code error;
  const auto root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  const auto file = std::filesystem::canonical(root / std::string(path.substr(1)), error);
  // canonical fails for a missing file, and the regular-file test turns away a directory such as
  // /assets.
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // The comparison is by path component, not by character, so a sibling folder like dist2 never
  // passes as inside dist. A link in dist/assets that points beside dist resolves outside it and
  // mismatches at dist.
  const auto inside = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (inside.first != root.end()) return std::nullopt;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream content;
  content << stream.rdbuf();
  return PageFile{content_type_of(file), std::move(content).str()};
}

std::optional<PageFile> find_page_file(std::string_view path) {
  // While the override is set, a file missing from the folder is not looked up in the compiled-in
  // copy.
  if (auto folder = page_folder_override()) return read_page_file(*folder, path);
  const EmbeddedAsset* asset = find_embedded_asset(path);
  if (asset == nullptr) return std::nullopt;
  return PageFile{std::string(asset->content_type), std::string(asset->content)};
}

}  // namespace zarn
