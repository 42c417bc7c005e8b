"""Saves a PNG of the whole X screen (the desktop test's display), then prints the colour of each
point given as X,Y, one "R G B" line per point."""
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
shot.savev(sys.argv[1], "png", [], [])
pixels = shot.get_pixels()
for point in sys.argv[2:]:
    x, y = (int(part) for part in point.split(","))
    offset = y * shot.get_rowstride() + x * shot.get_n_channels()
    print(pixels[offset], pixels[offset + 1], pixels[offset + 2])
