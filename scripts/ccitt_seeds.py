#!/usr/bin/python3
"""Seeds for fuzz/ccitt_fuzzer from the fax-coded TIFF pages of a folder tree:

  ccitt_seeds.py CORPUS OUT

Each seed is what the fuzz target reads: the page width less one (2 bytes, big-endian), a
flags byte (1 = fill order 2, 2 = Group 3 end-of-line scanning), then the first strip's
bytes (at most 64 KiB of them).
"""

import os
import sys
import warnings

from PIL import Image

warnings.simplefilter("ignore")

corpus, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
count = 0
for folder, _, files in os.walk(corpus):
    for name in files:
        if not name.lower().endswith((".tif", ".tiff")):
            continue
        path = os.path.join(folder, name)
        try:
            with Image.open(path) as im:
                tags = im.tag_v2
                compression = tags.get(259, 1)
                if compression not in (2, 3, 4):
                    continue
                width = int(tags[256])
                offset = int(tags[273][0])
                size = min(int(tags[279][0]), 65536)
                flags = (1 if tags.get(266, 1) == 2 else 0) | \
                        (2 if compression == 3 and int(tags.get(292, 0)) & 1 else 0)
        except Exception:
            continue
        if not 0 < width <= 65536:
            continue
        with open(path, "rb") as f:
            f.seek(offset)
            strip = f.read(size)
        with open(os.path.join(out, f"ccitt-{count:03d}.bin"), "wb") as f:
            f.write(bytes([(width - 1) >> 8, (width - 1) & 0xFF, flags]) + strip)
        count += 1
print(f"{count} fax seeds")
