#!/usr/bin/env python3
"""Writes the C++ source that embeds the page's build (ui/dist) into the binary.

Usage: embed_page.py DIST_FOLDER OUTPUT.cpp
Without DIST_FOLDER (not built yet) it embeds a notice page that says how to build it.
"""
import os
import sys

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".woff2": "font/woff2",
    ".woff": "font/woff",
    ".ttf": "font/ttf",
    ".map": "application/json",
    ".txt": "text/plain; charset=utf-8",
}

NOTICE = b"""<!doctype html><html><head><meta charset="utf-8"><title>Zarn</title></head>
<body><p>This build of Zarn has no page: run <code>make run</code> (or
<code>npm run build</code> in ui/) and build again.</p></body></html>
"""


def collect(dist):
    if not os.path.isfile(os.path.join(dist, "index.html")):
        return [("/index.html", NOTICE)]
    files = []
    for folder, _, names in os.walk(dist):
        for name in sorted(names):
            full = os.path.join(folder, name)
            relative = "/" + os.path.relpath(full, dist).replace(os.sep, "/")
            with open(full, "rb") as handle:
                files.append((relative, handle.read()))
    return sorted(files)


def c_bytes(data):
    lines = []
    for start in range(0, len(data), 24):
        lines.append(",".join(str(b) for b in data[start:start + 24]))
    return ",\n".join(lines)


def main():
    dist, output = sys.argv[1], sys.argv[2]
    files = collect(dist)
    parts = ['#include "platform/embedded_assets.h"', "", "namespace zarn {", "namespace {", ""]
    for index, (_, data) in enumerate(files):
        parts.append(f"const unsigned char kFile{index}[] = {{\n{c_bytes(data) or '0'}\n}};")
    parts += ["", "const EmbeddedAsset kAssets[] = {"]
    for index, (path, data) in enumerate(files):
        content_type = CONTENT_TYPES.get(os.path.splitext(path)[1], "application/octet-stream")
        parts.append(
            f'    {{"{path}", "{content_type}", '
            f"std::string_view(reinterpret_cast<const char*>(kFile{index}), {len(data)})}},")
    parts += ["};", "", "}  // namespace", "",
              "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }", "",
              "}  // namespace zarn", ""]
    text = "\n".join(parts)
    # Rewriting an unchanged file would rebuild and relink for nothing.
    if os.path.exists(output):
        with open(output, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    with open(output + ".tmp", "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
