"""Reads the metadata of the corpus's JPEG and TIFF files with exiftool, for the EXIF
conformance test (tests/exif_conformance_test.cpp).

Usage: exif_exiftool.py CORPUS. Prints one line per file: the path relative to CORPUS,
then, tab-separated, Orientation, DateTimeOriginal, XResolution, YResolution (dots per
inch: centimetre values times 2.54), Make, Model, GPS latitude and longitude (signed
decimal degrees); an empty column when the file has no such EXIF tag. Exits with 3 when
exiftool is not installed.
"""

import json
import os
import shutil
import subprocess
import sys

# The directory each tag is taken from: exiftool would otherwise fall back to the
# thumbnail's directory (IFD1) for a tag the page's directory lacks.
TAGS = ["IFD0:Orientation", "EXIF:DateTimeOriginal", "IFD0:XResolution", "IFD0:YResolution",
        "IFD0:ResolutionUnit", "IFD0:Make", "IFD0:Model", "GPS:GPSLatitude", "GPS:GPSLatitudeRef",
        "GPS:GPSLongitude", "GPS:GPSLongitudeRef"]
EXTENSIONS = (".jpg", ".jpeg", ".tif", ".tiff")


def main():
    corpus = sys.argv[1]
    if shutil.which("exiftool") is None:
        sys.exit(3)
    files = sorted(
        os.path.join(root, name)
        for root, _, names in os.walk(corpus)
        for name in names
        if name.lower().endswith(EXTENSIONS))
    if not files:
        return
    args = ["exiftool", "-j", "-n", "-q", "-q", "-charset", "exif=Latin1"]
    args += ["-" + tag for tag in TAGS] + ["-@", "-"]
    out = subprocess.run(args, input="\n".join(files), capture_output=True, text=True,
                         encoding="utf-8", errors="surrogateescape").stdout
    records = {r["SourceFile"]: r for r in json.loads(out or "[]")}
    for path in files:
        r = records.get(path, {})
        scale = 2.54 if r.get("ResolutionUnit") == 3 else 1

        def number(tag, factor=1.0):
            v = r.get(tag)
            return "" if not isinstance(v, (int, float)) else repr(float(v) * factor)

        def text(tag):
            v = r.get(tag)
            return "" if v is None else str(v).replace("\t", " ").replace("\n", " ")

        def position(tag, negative):
            v = r.get(tag)
            if not isinstance(v, (int, float)):
                return ""
            return repr(-float(v) if r.get(tag + "Ref") == negative else float(v))

        cols = [os.path.relpath(path, corpus), number("Orientation"), text("DateTimeOriginal"),
                number("XResolution", scale), number("YResolution", scale), text("Make"),
                text("Model"), position("GPSLatitude", "S"), position("GPSLongitude", "W")]
        sys.stdout.buffer.write(("\t".join(cols) + "\n").encode("utf-8", "surrogateescape"))


if __name__ == "__main__":
    main()
