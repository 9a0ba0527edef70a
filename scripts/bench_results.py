#!/usr/bin/python3
"""Helper of scripts/bench.sh.

  bench_results.py make DIR      writes large generated pictures per format into DIR, and a
                                 1x1 twin of each (tiny-*) for the memory baseline
  bench_results.py report WORK   prints bench/RESULTS.md from WORK/bench.json (zet_bench's
                                 JSON), WORK/memory.txt ("file peak-KiB" lines) and
                                 zetinfo's JSON per file in WORK/info/

Benchmark names are FORMAT/DECODER/CASE. "Ours" is our reader, "Memcpy" a plain copy of
the file's bytes (a floor, not a peer); every other decoder is a peer. Peers run as
processes (Pillow, ImageMagick) have a CASE "...StartUp" on a tiny file: that start-up is
subtracted from their time on the real case.
"""

import json
import os
import platform
import subprocess
import sys

from PIL import Image

W, H = 4000, 3000
FORMATS = [  # (file name, Pillow format, mode, save options)
    ("large.bmp", "BMP", "RGB", {}),
    ("large.gif", "GIF", "P", {}),
    ("large.png", "PNG", "RGB", {}),
    ("large.pcx", "PCX", "RGB", {}),
    ("large.tga", "TGA", "RGB", {"compression": "tga_rle"}),
    ("large.ppm", "PPM", "RGB", {}),
    ("large.jpg", "JPEG", "RGB", {"quality": 90}),
]


def picture(w, h, mode):
    """Smooth gradients with some noise: neither flat nor incompressible."""
    r = Image.linear_gradient("L").resize((w, h))
    g = Image.radial_gradient("L").resize((w, h))
    b = Image.effect_noise((w, h), 40)
    im = Image.merge("RGB", (r, g, b))
    if mode == "P":
        im = im.quantize(256)
    return im


def make(out):
    os.makedirs(out, exist_ok=True)
    for name, fmt, mode, options in FORMATS:
        picture(W, H, mode).save(os.path.join(out, name), fmt, **options)
        picture(1, 1, mode).save(os.path.join(out, "tiny-" + name), fmt, **options)


def run(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, shell=True).stdout.strip()
    except OSError:
        return "?"


def machine():
    cpu = run("lscpu | sed -n 's/^Model name: *//p'")
    memory = run("free -h | awk '/^Mem:/ {print $2}'")
    compiler = run("c++ --version | head -1")
    packages = run(
        "dpkg-query -W -f='${Package} ${Version}\\n' libpng-dev libgif-dev libstb-dev "
        "libbenchmark-dev python3-pil imagemagick zlib1g-dev "
        "libjpeg62-turbo-dev libturbojpeg0-dev 2>/dev/null")
    load = run("cat /proc/loadavg")
    lines = [
        f"- CPU: {cpu}, {os.cpu_count()} logical cores (nproc)",
        f"- Memory: {memory}",
        f"- OS: {platform.platform()}",
        f"- Compiler: {compiler} (Release build)",
        f"- Load average when the report was written: {load}",
        "- Libraries: " + "; ".join(packages.splitlines()),
    ]
    return "\n".join(lines)


def ms(b):
    factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * factor


def fmt_ms(t):
    return f"{t:.3f} ms" if t < 10 else f"{t:.1f} ms"


BYTES_PER_PIXEL = {"ze1g": 1 / 8, "ze8p": 1, "ze8g": 1, "ze16g": 2, "ze24RGB": 3, "ze32RGB": 4,
                   "ze48RGB": 6}


def report(work):
    with open(os.path.join(work, "bench.json")) as f:
        data = json.load(f)
    times = {}  # format -> case -> decoder -> ms
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        if len(parts) < 3:
            continue
        fmt, decoder, case = parts[0], parts[1], parts[2]
        times.setdefault(fmt, {}).setdefault(case, {})[decoder] = ms(b)

    out = ["# Benchmarks beside peers", "",
           "Written by `bash scripts/bench.sh` (do not edit by hand); re-run it when a reader "
           "changes. Times are wall-clock per decode of an in-memory file (Google Benchmark, "
           "real time). Ratio = ours / fastest peer: below 1 we are faster. Peers run as "
           "processes (Pillow, ImageMagick) have their start-up on a tiny file subtracted. "
           "\"Copy\" is a plain copy of the file's bytes, a floor rather than a peer.", "",
           "## Machine", "", machine(), "",
           "Other engineers build and test on this machine at the same time: expect noise of "
           "10-30 % between runs. Debian's Google Benchmark library reports itself as a debug "
           "build; that does not touch the code measured.", ""]
    for fmt in sorted(times):
        cases = times[fmt]
        rows = []
        for case, decoders in cases.items():
            if "Ours" not in decoders:
                continue
            peers = {}
            for decoder, t in decoders.items():
                if decoder in ("Ours", "Memcpy"):
                    continue
                startup = None
                for other_case, other in cases.items():
                    if other_case.endswith("StartUp") and decoder in other and \
                            case.startswith(other_case[:-len("StartUp")]):
                        startup = other[decoder]
                peers[decoder] = max(t - startup, 0.0) if startup is not None else t
            ours = decoders["Ours"]
            copy = fmt_ms(decoders["Memcpy"]) if "Memcpy" in decoders else "-"
            if peers:
                best = min(peers, key=peers.get)
                ratio = f"{ours / peers[best]:.2f}" if peers[best] > 0 else "-"
                others = ", ".join(f"{d} {fmt_ms(t)}" for d, t in sorted(peers.items()) if d != best)
                rows.append(f"| {case} | {fmt_ms(ours)} | {best} | {fmt_ms(peers[best])} | "
                            f"**{ratio}** | {others or '-'} | {copy} |")
            else:
                rows.append(f"| {case} | {fmt_ms(ours)} | - | - | - | - | {copy} |")
        if not rows:
            continue
        alone = [f"{d} {case} {fmt_ms(t)}" for case, decoders in cases.items()
                 if "Ours" not in decoders for d, t in decoders.items()]
        out += [f"## {fmt}", "",
                "| case | ours | fastest peer | peer's time | ratio | other peers | copy |",
                "|---|---|---|---|---|---|---|"] + rows + [""]
        if alone:
            out += ["Also measured (no case of ours to pair with): " + ", ".join(alone) + ".", ""]

    out += ["## Peak memory of a whole-file decode", "",
            f"`zetinfo FILE` (load and print the parameters) under `/usr/bin/time -f %M` on a "
            f"generated {W}x{H} picture per format, minus the same on a 1x1 file of that "
            "format, divided by the decoded picture's size (width x height x bytes per pixel "
            "of the bitmap, alpha channel included). 1.00 means no memory beyond the picture "
            "itself.", "",
            "| file | file size | bitmap | picture | peak | baseline | peak - baseline / picture |",
            "|---|---|---|---|---|---|---|"]
    peaks = {}
    with open(os.path.join(work, "memory.txt")) as f:
        for line in f:
            name, kb = line.split()
            peaks[name] = int(kb) if kb.isdigit() else None
    for name, *_ in FORMATS:
        path = os.path.join(work, "files", name)
        try:
            with open(os.path.join(work, "info", name + ".json")) as f:
                info = json.load(f)
        except (OSError, ValueError):
            out.append(f"| {name} | - | not read | - | - | - | - |")
            continue
        px = info.get("PixelFormat", "?")
        bpp = BYTES_PER_PIXEL.get(px, 0) + (1 if info.get("HasAlphaChannel") else 0)
        size = info["Width"] * info["Height"] * bpp
        peak, base = peaks.get(name), peaks.get("tiny-" + name)
        ratio = f"{(peak - base) * 1024 / size:.2f}" if peak and base and size else "-"
        out.append(f"| {name} | {os.path.getsize(path) / 2**20:.1f} MiB | {px} | "
                   f"{size / 2**20:.1f} MiB | {peak / 1024:.1f} MiB | {base / 1024:.1f} MiB | "
                   f"**{ratio}** |")
    print("\n".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        report(sys.argv[2])
