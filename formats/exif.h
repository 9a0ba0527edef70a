// Metadata blocks that other readers find in their files: EXIF (read with the TIFF
// structure reader and its tag mapping), XMP packets and annotation blocks. The JPEG
// reader hands over its APP1 markers; IPTC records have their own list (imaging/iptc.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/params.h"

namespace zet {

// Parses an EXIF block into the EXIF_ and GPS fields of params (all of them are replaced;
// the other fields of params are left alone) and decodes its thumbnail (IFD 1) into
// params.EXIF_Bitmap, turned upright by the orientation of IFD 0; EXIF_Bitmap is empty
// when the block has no thumbnail or it cannot be read.
// With expectHeader, the block must begin with "Exif" 00 00. False when the header is
// missing or the data holds no readable TIFF structure; tags past a broken part are left
// at their defaults.
bool ParseExifBlock(const uint8_t* data, size_t length, TIOParams& params, bool expectHeader);

// An APP1 block that holds an XMP packet: its namespace signature, the packet after the
// first zero byte.
bool IsXmpBlock(const uint8_t* data, size_t length);
// Stores the packet of an XMP block in params.XMP_Info.
void LoadXmpBlock(const uint8_t* data, size_t length, TIOParams& params);

// An annotation block written by this program's own writer.
bool BufferContainsZetAnnot(const uint8_t* data, size_t length);

}  // namespace zet
