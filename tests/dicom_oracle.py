#!/usr/bin/env python3
"""Expected pictures of DICOM files, for tests/dicom_corpus_test.cpp.

usage: dicom_oracle.py OUTDIR FILE...

For every file and the frames compared (the first and the last), prints one line:
    FILE <tab> FRAME <tab> ok <tab> PNM-PATH      the expected picture, 8 bits per channel
    FILE <tab> FRAME <tab> fail <tab> REASON      neither peer decodes it
pydicom with numpy decodes what it can; OpenJPEG's opj_decompress the JPEG 2000 frames
pydicom refuses; dcmtk's dcmj2pnm and dcml2pnm (dcm2pnm with
the JPEG and JPEG-LS decoders) the rest (compressed syntaxes
pydicom has no decoder for here). Gray pictures go through the viewer's window: the file's
first window (or the VOI sequence's), else the smallest and largest pixel values rescaled,
else the range of the samples; a linear ramp from trunc(c - 0.5 - (w - 1) / 2) to
trunc((w - 1) / 2 + c - 0.5); MONOCHROME1 inverted. Colour pictures keep their colours.
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space

UNDEFINED = None


def first_value(ds, tag, item=None):
    source = item if item is not None else ds
    if tag not in source:
        return UNDEFINED
    value = source[tag].value
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        value = value[0] if len(value) else None
    try:
        return float(value)
    except (TypeError, ValueError):
        return UNDEFINED


def modality_of(ds, intercept, slope):
    """The stored values to modality values: the modality LUT's first item, else the rescale."""
    sequence = ds.get("ModalityLUTSequence")
    if sequence is not None and len(sequence):
        item = sequence[0]
        count, first = int(item.LUTDescriptor[0]) or 65536, int(item.LUTDescriptor[1])
        data = item.LUTData
        if isinstance(data, bytes):
            data = np.frombuffer(data, dtype="<u2")
        table = np.asarray(data, dtype=np.float64)[:count]
        return lambda x: table[np.clip(np.asarray(x, dtype=np.int64) - first, 0, len(table) - 1)]
    return lambda x: intercept + slope * np.asarray(x, dtype=np.float64)


def window_of(ds, samples, modality):
    center, width = first_value(ds, 0x00281050), first_value(ds, 0x00281051)
    if 0x00283110 in ds and len(ds[0x00283110].value):
        item = ds[0x00283110].value[0]
        if 0x00281050 in item:
            center = first_value(ds, 0x00281050, item)
        if 0x00281051 in item:
            width = first_value(ds, 0x00281051, item)
    if width == 0:
        center = width = UNDEFINED
    if center is None or width is None:
        small = ds.get("SmallestImagePixelValue")
        large = ds.get("LargestImagePixelValue")
        if isinstance(small, int) and isinstance(large, int) and large > small:
            lo, hi = float(modality(small)), float(modality(large))
            center = (lo + hi) / 2
            width = hi - lo
    if center is None or width is None:
        lo = float(modality(samples.min()))
        width = float(modality(samples.max())) - lo + 1
        center = lo + width / 2
    return center, width


def gray(ds, samples):
    intercept = float(ds.get("RescaleIntercept", 0) or 0)
    slope = float(ds.get("RescaleSlope", 1) or 1)
    bits = int(ds.BitsAllocated)
    stored = int(ds.get("BitsStored", bits))
    if int(ds.get("PixelRepresentation", 0)) == 1 and stored < bits <= 16:
        # signed values live in the stored bits: the bits above them are not the value's
        low = samples.astype(np.int64) & ((1 << stored) - 1)
        samples = np.where(low >> (stored - 1), low - (1 << stored), low)
    if bits <= 16 and stored <= 8:
        samples = samples.astype(np.int64) << (8 - stored)
    modality = modality_of(ds, intercept, slope)
    center, width = window_of(ds, samples, modality)
    e = modality(samples)
    if bits == 32:
        a, b = center - width / 2, center + width / 2
        out = np.clip(e, a, b)
        out = (out - a) / max(b - a, 1e-9)
    else:
        a = np.trunc(center - 0.5 - (width - 1) / 2)
        b = np.trunc((width - 1) / 2 + center - 0.5)
        if b <= a:
            b = a + 1
        out = (np.clip(e, a, b) - a) / (b - a)
    if ds.PhotometricInterpretation == "MONOCHROME1":
        out = 1 - out
    return np.trunc(out * 255).astype(np.uint8)


def colour(ds, samples):
    pi = ds.PhotometricInterpretation
    stored = int(ds.get("BitsStored", ds.BitsAllocated))
    if pi == "PALETTE COLOR":
        rgb = apply_color_lut(samples, ds)
        return (rgb >> 8).astype(np.uint8) if rgb.dtype.itemsize > 1 else rgb.astype(np.uint8)
    if pi in ("YBR_FULL", "YBR_FULL_422") and ds.file_meta.TransferSyntaxUID.is_compressed is False:
        return convert_color_space(samples, "YBR_FULL", "RGB").astype(np.uint8)
    if stored > 8:
        return (samples.astype(np.uint64) >> (stored - 8)).astype(np.uint8)
    return samples.astype(np.uint8)


def write_pnm(path, picture):
    h, w = picture.shape[:2]
    magic = b"P6" if picture.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(magic + b"\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(picture).tobytes())


def by_pydicom(ds, frame):
    array = ds.pixel_array
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    samples = array[frame] if frames > 1 else array
    if int(ds.SamplesPerPixel) == 1 and ds.PhotometricInterpretation != "PALETTE COLOR":
        return gray(ds, samples)
    return colour(ds, samples)


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    w, h, top = int(fields[1]), int(fields[2]), int(fields[3])
    channels = 3 if fields[0] == b"P6" else 1
    dtype = ">u2" if top > 255 else "u1"
    pixels = np.frombuffer(data[at + 1:], dtype=dtype, count=w * h * channels)
    return pixels.reshape((h, w, channels) if channels == 3 else (h, w))


def by_opj(path, ds, frame, out):
    # JPEG 2000 frames that pydicom's decoder refuses or has no handler for (High-Throughput
    # JPEG 2000): OpenJPEG's own tool on the frame's codestream
    from pydicom.encaps import generate_pixel_data_frame

    ts = str(getattr(ds.file_meta, "TransferSyntaxUID", ""))
    if not (ts.startswith("1.2.840.10008.1.2.4.9") or ts.startswith("1.2.840.10008.1.2.4.20")):
        raise RuntimeError("not JPEG 2000")
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    for n, data in enumerate(generate_pixel_data_frame(ds.PixelData, frames)):
        if n == frame:
            break
    codestream = out + ".j2k"
    with open(codestream, "wb") as f:
        f.write(data)
    picture = out + (".ppm" if int(ds.SamplesPerPixel) == 3 else ".pgm")
    result = subprocess.run(["opj_decompress", "-quiet", "-i", codestream, "-o", picture],
                            capture_output=True, text=True)
    if result.returncode != 0 or not os.path.exists(picture):
        raise RuntimeError("opj_decompress failed")
    samples = read_pnm(picture)
    if int(ds.SamplesPerPixel) == 1 and ds.PhotometricInterpretation != "PALETTE COLOR":
        write_pnm(out, gray(ds, samples))
    else:
        write_pnm(out, colour(ds, samples))


def by_dcm2pnm(path, ds, frame, out):
    # dcmtk's converters with the JPEG and the JPEG-LS decoders built in
    ts = str(getattr(ds.file_meta, "TransferSyntaxUID", ""))
    tool = "dcml2pnm" if ts.startswith("1.2.840.10008.1.2.4.8") else "dcmj2pnm"
    args = [tool, "--frame", str(frame + 1), "--write-raw-pnm"]
    if int(ds.get("SamplesPerPixel", 1)) == 1:
        small = ds.get("SmallestImagePixelValue")
        large = ds.get("LargestImagePixelValue")
        if "WindowCenter" in ds and "WindowWidth" in ds:
            args += ["+Wi", "1"]
        elif isinstance(small, int) and isinstance(large, int) and large > small:
            # the viewer's window from the smallest and largest values, not the samples'
            intercept = float(ds.get("RescaleIntercept", 0) or 0)
            slope = float(ds.get("RescaleSlope", 1) or 1)
            center = intercept + slope * (small + large) / 2
            args += ["+Ww", str(center), str(slope * (large - small))]
        else:
            args += ["+Wm"]
    result = subprocess.run(args + [path, out], capture_output=True, text=True)
    if result.returncode != 0 or not os.path.exists(out):
        raise RuntimeError((result.stderr or "dcm2pnm failed").strip().splitlines()[-1])


def main():
    outdir, files = sys.argv[1], sys.argv[2:]
    for n, path in enumerate(files):
        try:
            ds = pydicom.dcmread(path, force=True)
            frames = int(ds.get("NumberOfFrames", 1) or 1)
        except Exception as e:  # noqa: BLE001 - any reader failure is an outcome
            for frame in (0,):
                print(f"{path}\t{frame}\tfail\tpydicom: {e}".replace("\n", " "))
            continue
        for frame in sorted({0, frames - 1}):
            out = os.path.join(outdir, f"{n}-{frame}.pnm")
            try:
                # pydicom here leaves 8-bit samples of big-endian OW pixel data in
                # swapped pairs: dcmtk reads those
                ts = str(getattr(ds.file_meta, "TransferSyntaxUID", ""))
                if ts == "1.2.840.10008.1.2.2" and int(ds.BitsAllocated) == 8:
                    raise RuntimeError("big-endian 8-bit words")
                # nor does it say whether its JPEG colour came out as RGB or YCbCr
                if ts.startswith("1.2.840.10008.1.2.4.5") and int(ds.get("SamplesPerPixel", 1)) == 3:
                    raise RuntimeError("JPEG colour")
                write_pnm(out, by_pydicom(ds, frame))
                print(f"{path}\t{frame}\tok\t{out}")
                continue
            except Exception as e:  # noqa: BLE001
                first = f"pydicom: {e}"
            try:
                by_opj(path, ds, frame, out)
                print(f"{path}\t{frame}\tok\t{out}")
                continue
            except Exception as e:  # noqa: BLE001
                first += f"; opj_decompress: {e}"
            try:
                by_dcm2pnm(path, ds, frame, out)
                print(f"{path}\t{frame}\tok\t{out}")
            except Exception as e:  # noqa: BLE001
                print(f"{path}\t{frame}\tfail\t{first}; dcm2pnm: {e}".replace("\n", " "))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
