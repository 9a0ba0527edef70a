"""Decodes every frame of GIF files with Pillow, composed as Pillow shows the animation.

Usage: gif_pillow.py OUTDIR LISTFILE. LISTFILE names one file a line. For the n-th file
(from 0) the script prints one line per frame k: "frame WIDTH HEIGHT" after writing the
frame as RGBA, top row first, to OUTDIR/n_k.raw, or "framefail REASON" (and no further
frames of that file); then one closing line: "ok FRAMES" or "fail REASON" when Pillow
refuses the file.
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
            with Image.open(path, formats=["GIF"]) as im:
                frames = getattr(im, "n_frames", 1)
                for k in range(frames):
                    try:
                        im.seek(k)
                        im.load()
                        rgba = im.convert("RGBA")
                        with open(f"{out_dir}/{n}_{k}.raw", "wb") as raw:
                            raw.write(rgba.tobytes())
                        print("frame", rgba.width, rgba.height, flush=True)
                    except Exception as e:  # a frame Pillow cannot show ends the file
                        print("framefail", type(e).__name__, str(e).replace("\n", " "), flush=True)
                        break
                print("ok", frames, flush=True)
        except Exception as e:  # every failure is an answer: "Pillow rejects it"
            print("fail", type(e).__name__, str(e).replace("\n", " "), flush=True)


if __name__ == "__main__":
    main()
