#!/usr/bin/python3
"""Names the format of each file given on stdin (one path a line) the way Pillow and
the `file` command see it: prints "path<TAB>pillow<TAB>file" lines. Pillow only opens
the header; nothing is decoded."""
import os
import subprocess
import sys
import warnings

from PIL import Image

warnings.simplefilter("ignore")
Image.MAX_IMAGE_PIXELS = None

paths = [line.rstrip("\n") for line in sys.stdin if line.strip()]
described = subprocess.run(
    ["file", "-b", "-N", "-f", "-"], input="\n".join(paths) + "\n",
    capture_output=True, text=True).stdout.splitlines()
# Some decoders print while they parse: the table goes to the original stdout only.
out = os.fdopen(os.dup(1), "w")
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
for path, desc in zip(paths, described):
    try:
        with Image.open(path) as im:
            pil = im.format or "-"
    except Exception:
        pil = "-"
    out.write(f"{path}\t{pil}\t{desc.strip()}\n")
out.flush()
