"""Decodes image files with Pillow for the conformance tests of our readers.

Usage: bmp_pillow.py OUTDIR LISTFILE [FORMATS]. LISTFILE names one file a line, optionally
followed by a tab and the index of the picture to decode (the page of a multi-page file,
the directory entry of an icon in file order). FORMATS is a comma-separated list of
Pillow format names to try (default BMP). For the n-th file (from 0) the script prints
one line: "ok WIDTH HEIGHT CHANNELS" after writing the pixels, top row first, as RGB
(3 channels) or RGBA (4) to OUTDIR/n.raw; or "fail REASON". Pictures with more than
8 bits per sample are brought to 8 bits by truncation (v * 255 // 65535).
"""

import io
import struct
import sys
import warnings

from PIL import IcoImagePlugin, Image

# A file that claims a huge picture is refused instead of allocated.
Image.MAX_IMAGE_PIXELS = 50_000_000
warnings.simplefilter("error", Image.DecompressionBombWarning)


def icon_entry(path, index):
    """Entry `index` of an icon directory in file order (Pillow sorts them by size)."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 6 + 16 * index + 12)[0]
    ico = IcoImagePlugin.IcoFile(io.BytesIO(data))
    for j, entry in enumerate(ico.entry):
        if entry["offset"] == offset:
            return ico.frame(j)
    raise ValueError("no such entry")


def to_8bit(im):
    if im.mode in ("I", "I;16", "I;16B", "I;16L"):
        values = im.convert("I").getdata()
        gray = Image.new("L", im.size)
        gray.putdata([max(0, min(255, v * 255 // 65535)) for v in values])
        return gray
    return im


def main():
    out_dir, list_file = sys.argv[1], sys.argv[2]
    formats = sys.argv[3].split(",") if len(sys.argv) > 3 else ["BMP"]
    with open(list_file, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    for n, line in enumerate(lines):
        path, _, index = line.partition("\t")
        index = int(index) if index else None
        try:
            if index is not None and "ICO" in formats:
                im = icon_entry(path, index)
            else:
                im = Image.open(path, formats=formats)
                if index is not None:
                    im.seek(index)
            with im:
                im.load()
                im = to_8bit(im)
                alpha = "A" in im.getbands() or "transparency" in im.info
                rgb = im.convert("RGBA" if alpha else "RGB")
                with open(f"{out_dir}/{n}.raw", "wb") as raw:
                    raw.write(rgb.tobytes())
                print("ok", rgb.width, rgb.height, 4 if alpha else 3, flush=True)
        except Exception as e:  # every failure is an answer: "Pillow rejects it"
            print("fail", type(e).__name__, str(e).replace("\n", " "), flush=True)


if __name__ == "__main__":
    main()
