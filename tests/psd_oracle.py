#!/usr/bin/env python3
"""Expected pictures of PSD and PSB documents, for tests/psd_corpus_test.cpp.

usage: psd_oracle.py OUTDIR FILE...

For every file prints one line:
    FILE <tab> ok <tab> SOURCE <tab> PAM-PATH     the expected picture, RGB_ALPHA, 8 bits
    FILE <tab> fail <tab> REASON                  psd-tools cannot read it
psd-tools reads the document: its flattened picture when the version-information
resource says the document has one (or has no such resource), else its own composite of
the layers (SOURCE is "merged" or "composite"). Lab pictures go to sRGB through Little
CMS; other modes through Pillow's conversions.
"""
import os
import sys
import warnings

from PIL import Image, ImageCms
from psd_tools import PSDImage
from psd_tools.constants import Resource

warnings.simplefilter("ignore")


def expected(path):
    psd = PSDImage.open(path)
    info = psd.image_resources.get_data(Resource.VERSION_INFO)
    merged = info is None or bool(info.has_composite)
    image = psd.topil() if merged else None
    source = "merged"
    if image is None:
        image, source = psd.composite(), "composite"
    if image.mode == "LAB":
        lab = ImageCms.createProfile("LAB", 6500)
        srgb = ImageCms.createProfile("sRGB")
        image = ImageCms.profileToProfile(image, lab, srgb, outputMode="RGB")
    image = image.convert("RGBA")
    return image, source


def main():
    out_dir = sys.argv[1]
    for n, path in enumerate(sys.argv[2:]):
        try:
            image, source = expected(path)
            name = os.path.join(out_dir, f"{n}.pam")
            with open(name, "wb") as out:
                out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                          % image.size)
                out.write(image.tobytes())
            print(f"{path}\tok\t{source}\t{name}", flush=True)
        except Exception as e:  # every failure is an answer: "psd-tools rejects it"
            reason = f"{type(e).__name__} {e}".replace("\n", " ").replace("\t", " ")
            print(f"{path}\tfail\t{reason[:200]}", flush=True)


if __name__ == "__main__":
    main()
