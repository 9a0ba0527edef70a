"""Decodes bitmap files with Pillow for the BMP conformance test.

Usage: bmp_pillow.py OUTDIR LISTFILE. LISTFILE names one file a line. For the n-th file
(from 0) the script prints one line: "ok WIDTH HEIGHT CHANNELS" after writing the pixels,
top row first, as RGB (3 channels) or RGBA (4) to OUTDIR/n.raw; or "fail REASON".
"""

import sys
import warnings

from PIL import Image

# A file that claims a huge picture is refused instead of allocated.
Image.MAX_IMAGE_PIXELS = 50_000_000
warnings.simplefilter("error", Image.DecompressionBombWarning)


def main():
    out_dir, list_file = sys.argv[1], sys.argv[2]
    with open(list_file, encoding="utf-8") as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    for n, path in enumerate(paths):
        try:
            with Image.open(path, formats=["BMP"]) as im:
                im.load()
                alpha = "A" in im.getbands() or "transparency" in im.info
                rgb = im.convert("RGBA" if alpha else "RGB")
                with open(f"{out_dir}/{n}.raw", "wb") as raw:
                    raw.write(rgb.tobytes())
                print("ok", rgb.width, rgb.height, 4 if alpha else 3, flush=True)
        except Exception as e:  # every failure is an answer: "Pillow rejects it"
            print("fail", type(e).__name__, str(e).replace("\n", " "), flush=True)


if __name__ == "__main__":
    main()
