"""Decodes files with Pillow for the conformance test (tests/conformance_test.cpp).

Usage: conformance_pillow.py OUTDIR LISTFILE. LISTFILE has one request a line:
PATH<TAB>FORMATS<TAB>INDEX. FORMATS is a comma-separated list of Pillow format names to
try (empty: any). INDEX is -1 for Pillow's default picture, a number for a page (an icon's
directory entry in file order), or "all" for every frame of an animation as Pillow composes
it. For the n-th request (from 0) the script prints one line per picture k: "frame WIDTH
HEIGHT CHANNELS" after writing it, top row first, as RGB (3) or RGBA (4) to OUTDIR/n_k.raw,
or "framefail REASON" when a later frame fails; then a closing line: "ok" or "fail REASON".
"""

import os
import sys
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmp_pillow import icon_entry, to_8bit  # noqa: E402

from PIL import Image  # noqa: E402

# A file that claims a huge picture is refused instead of allocated.
Image.MAX_IMAGE_PIXELS = 50_000_000
warnings.simplefilter("error", Image.DecompressionBombWarning)


def write(im, name, rgba=False):
    im = to_8bit(im)
    alpha = rgba or "A" in im.getbands() or "transparency" in im.info
    out = im.convert("RGBA" if alpha else "RGB")
    with open(name, "wb") as raw:
        raw.write(out.tobytes())
    print("frame", out.width, out.height, 4 if alpha else 3, flush=True)


def main():
    out_dir, list_file = sys.argv[1], sys.argv[2]
    with open(list_file, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    # Some plugins print while they parse: answers go to the original stdout only.
    sys.stdout = os.fdopen(os.dup(1), "w")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    for n, line in enumerate(lines):
        path, formats, index = line.split("\t")
        formats = formats.split(",") if formats else None
        try:
            if index == "all":
                with Image.open(path, formats=formats) as im:
                    for k in range(getattr(im, "n_frames", 1)):
                        try:
                            im.seek(k)
                            im.load()
                            write(im, f"{out_dir}/{n}_{k}.raw", rgba=True)
                        except Exception as e:  # a frame Pillow cannot show ends the file
                            print("framefail", type(e).__name__, str(e).replace("\n", " "), flush=True)
                            break
            elif int(index) >= 0 and formats and "ICO" in formats:
                with icon_entry(path, int(index)) as im:
                    write(im, f"{out_dir}/{n}_0.raw")
            else:
                with Image.open(path, formats=formats) as im:
                    if int(index) >= 0:
                        im.seek(int(index))
                    im.load()
                    write(im, f"{out_dir}/{n}_0.raw")
            print("ok", flush=True)
        except Exception as e:  # every failure is an answer: "Pillow rejects it"
            print("fail", type(e).__name__, str(e).replace("\n", " "), flush=True)


if __name__ == "__main__":
    main()
