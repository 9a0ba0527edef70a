"""Writes pictures in one format with Pillow and ImageMagick, for the conformance tests.

Usage: peer_files.py FORMAT OUTDIR, FORMAT one of pcx, dcx, tga, pnm, ico, bmp. Prints the path
of every file written, one a line. A variant a writer refuses is left out; a missing
ImageMagick leaves out all of its variants.
"""

import os
import shutil
import subprocess
import sys
import warnings

from PIL import Image, ImageDraw

warnings.simplefilter("ignore")


def source(width=67, height=45):
    """Shading, shapes and a half-transparent corner: odd sizes, every kind of run."""
    im = Image.new("RGBA", (width, height))
    px = im.load()
    for y in range(height):
        for x in range(width):
            px[x, y] = ((x * 255) // width, (y * 255) // height, ((x ^ y) * 9) % 256, 255)
    draw = ImageDraw.Draw(im)
    draw.rectangle((5, 5, 25, 20), fill=(255, 0, 0, 255))
    draw.ellipse((30, 10, 60, 40), fill=(0, 0, 255, 255))
    draw.rectangle((0, height - 10, 12, height - 1), fill=(0, 255, 0, 0))
    draw.rectangle((14, height - 10, 26, height - 1), fill=(255, 255, 0, 128))
    return im


def pillow_variants(fmt, im, out):
    rgb = im.convert("RGB")
    saves = {
        "pcx": [("1", rgb.convert("1"), {}), ("L", rgb.convert("L"), {}),
                ("P", rgb.convert("P"), {}), ("RGB", rgb, {})],
        "tga": [(f"{mode}-{'rle' if rle else 'raw'}", im.convert(mode),
                 {"compression": "tga_rle" if rle else None})
                for mode in ("L", "LA", "P", "RGB", "RGBA") for rle in (False, True)]
               + [("RGB-top", rgb, {"orientation": 1})],
        "pnm": [("1", rgb.convert("1"), {}), ("L", rgb.convert("L"), {}), ("RGB", rgb, {}),
                ("I16", rgb.convert("L").point(lambda v: v * 257, "I").convert("I;16"), {})],
        "ico": [("png", im, {"sizes": [(16, 16), (32, 32), (67, 45)]}),
                ("bmp", im, {"sizes": [(16, 16), (32, 32)], "bitmap_format": "bmp"})],
    }
    ext = {"pnm": None}.get(fmt, fmt)
    for name, picture, options in saves.get(fmt, []):
        suffix = ext or {"1": "pbm", "L": "pgm", "I16": "pgm"}.get(name, "ppm")
        path = os.path.join(out, f"pillow-{name}.{suffix}")
        try:
            picture.save(path, **options)
            yield path
        except Exception:
            pass


def imagemagick_variants(fmt, src, out):
    if shutil.which("convert") is None:
        return
    variants = {
        "pcx": [("truecolor", ["-type", "truecolor"]), ("palette", ["-type", "palette"]),
                ("16colours", ["-colors", "16", "-type", "palette"]),
                ("bilevel", ["-type", "bilevel"]), ("gray", ["-type", "grayscale"])],
        "dcx": [("pages", [])],
        "tga": [("rgb", ["-alpha", "off"]), ("rgba", []), ("rle", ["-compress", "RLE"]),
                ("palette", ["-alpha", "off", "-type", "palette"]),
                ("gray", ["-alpha", "off", "-type", "grayscale"]),
                ("gray-rle", ["-alpha", "off", "-type", "grayscale", "-compress", "RLE"])],
        "pnm": [("plain-pbm", ["-type", "bilevel", "-compress", "none"], "pbm"),
                ("plain-pgm", ["-type", "grayscale", "-compress", "none"], "pgm"),
                ("plain-ppm", ["-compress", "none"], "ppm"),
                ("ppm16", ["-depth", "16"], "ppm"), ("pgm16", ["-type", "grayscale", "-depth", "16"], "pgm"),
                ("pgm-maxval", ["-type", "grayscale", "-depth", "4"], "pgm")],
        "ico": [("sizes", ["-define", "icon:auto-resize=48,32,16"]),
                ("palette", ["-alpha", "off", "-colors", "16", "-define", "icon:auto-resize=32,16"])],
        # Run-length rows of an odd width, each with one pixel of padding past the edge.
        "bmp": [("rle8", ["-alpha", "off", "-colors", "200", "-type", "palette", "-compress", "RLE"])],
    }
    for variant in variants.get(fmt, []):
        name, args = variant[0], variant[1]
        suffix = variant[2] if len(variant) > 2 else fmt
        path = os.path.join(out, f"magick-{name}.{suffix}")
        inputs = [src, src, src] if fmt == "dcx" else [src]
        alpha = ["-alpha", "off"] if fmt in ("pcx", "dcx", "pnm") else []
        command = ["convert", *inputs, *alpha, *args, path]
        if subprocess.run(command, capture_output=True).returncode == 0 and os.path.exists(path):
            yield path


def main():
    fmt, out = sys.argv[1], sys.argv[2]
    im = source()
    src = os.path.join(out, "source.png")
    im.save(src)
    for path in [*pillow_variants(fmt, im, out), *imagemagick_variants(fmt, src, out)]:
        print(path, flush=True)


if __name__ == "__main__":
    main()
