/*
 * Finds a compiled-in page file by exact path with a linear scan, treating an empty path or "/" as
 * "/index.html".
 */
#include "platform/embedded_assets.h"

namespace zarn {

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace zarn
