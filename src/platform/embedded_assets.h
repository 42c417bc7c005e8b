// The page's files (the Vite build of ui/), compiled into the binary so that nothing is read from
// disk at run time. The table is generated at build time by scripts/embed_page.py; a build made
// before the page was built embeds a one-page notice instead.
#pragma once

#include <span>
#include <string_view>

namespace zarn {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js"
  std::string_view content_type;
  std::string_view content;
};

std::span<const EmbeddedAsset> embedded_assets();

// "/" means "/index.html". Null when there is no such file.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

}  // namespace zarn
