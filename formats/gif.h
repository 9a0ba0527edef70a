// GIF87a and GIF89a files: one frame at a time, or the frame composed as the animation
// shows it.
#pragma once

#include <memory>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Walks the whole file from the stream's position, counts its frames into frameCount
// and reads the frame at params.GIF_ImageIndex as it is stored (not composed).
// describeOnly: fill params for that frame; the bitmap is not touched.
// mask: when the frame flags a transparent index that its pixels use (and
//   ignoreTransparency is false), the pixels' transparency (0 or 255), else none.
// Progress goes out at 0, 30, 70 and 100. Bad data sets progress.Aborting; a frame of
// zero width or height, or one the stream's size cannot account for, ends the walk
// without a picture and without aborting.
void ReadGIFImage(TZEStream& stream, TZEBitmap& bitmap, int& frameCount, TIOParams& params,
                  TProgressRec& progress, bool describeOnly, std::unique_ptr<TZEMask>& mask,
                  bool ignoreTransparency);

// The loader's GIF reader. With preview, the parameters of frame ImageIndex only.
// Otherwise frame ImageIndex as the animation shows it: frames 0 to ImageIndex are
// composed on the logical screen with their disposal methods and transparency (an index
// beyond the last frame, or a negative one, gives the last frame). A single-frame file
// gives its frame at the frame's own size and format; params.GIF_RAWLoad gives the frame
// alone. Alpha ends in the bitmap's alpha channel.
void ReadGIFStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

// True when the first block after the header and global colour table is the looping
// application extension "NETSCAPE2.0"; false for anything else and on any error.
bool IsAnimatedGIFFile(const std::string& fileName);

// Image descriptors in the file (a frame whose data is cut off still counts); 0 on any
// error.
int CountGIFFrames(const std::string& fileName);

}  // namespace zet
