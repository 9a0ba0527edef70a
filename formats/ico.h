// Windows icons (ICO) and cursors (CUR): a directory of pictures, each a device-independent
// bitmap of double height (colour rows, then a 1-bit transparency mask) or a PNG image.
#pragma once

#include <memory>
#include <stdexcept>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Raised by the icon reader's 256 x 256 check (see ICOReadStream), never for bad data.
class EZEInvalidIcon : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads picture params.ICO_ImageIndex of the icon file at the stream's position. An index
// outside the directory decodes nothing and is no failure (ImageCount stays as it was
// reset). A file that starts with "BM" is read as a bitmap file.
// Pixel formats: 1-bit pictures ze1g; with params.NativePixelFormat 4- and 8-bit pictures
// ze8p; everything else ze24RGB. Transparent pixels of 4- and 8-bit pictures take
// params.ICO_Background; in 1-bit pictures they show the background (the bit is flipped
// when the background is white).
// check256: raise EZEInvalidIcon ("Not valid 256x256 Icon") for a 32-bit picture of
//   height 256 whose lowest visible row lies in its top 66 rows while every directory
//   entry gives width 256 (the byte 0); for icons taken from system icon handles.
// alphaMask: in, a mask to reuse (or none); out, unless ignoreTransparency, the picture's
//   transparency, or none when it is opaque. PNG pictures put theirs into the bitmap's
//   alpha channel themselves.
// preview: fill params only; the bitmap is not touched.
// Bad data sets progress.Aborting; pixels the data does not reach are black.
void ICOReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool check256,
                   bool ignoreTransparency, std::unique_ptr<TZEMask>& alphaMask,
                   TProgressRec& progress, bool preview);

// Reads picture params.CUR_ImageIndex of the cursor file at the stream's position and its
// hot spot. As icons, except: no bitmap-file case; the directory's sizes hold; the palette
// has as many entries as the directory's colour count; no native formats; transparent
// pixels take params.CUR_Background; the mask is handed back also when it is opaque.
void CURReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool ignoreTransparency,
                   std::unique_ptr<TZEMask>& alphaMask, TProgressRec& progress, bool preview);

// The loader's readers: the transparency becomes the bitmap's alpha channel.
void ReadICOStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);
void ReadCURStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
