// Layered image documents: PSD (version 1) and the large-document variant PSB
// (version 2), with their flattened picture, their layers and the image resources.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/layers.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Reads the document that starts at the stream's position.
//
// bitmap: the target of the flattened (merged) picture, or null when only layers are
//   wanted. It is read when layers are off (or none were read) and no thumbnail took its
//   place and params.PSD_SelectLayer is empty. Pixel formats by mode and depth:
//     bitmap 1         ze1g
//     gray, duotone, multichannel 8 / 16 / 32     ze8g / ze16g / ze16g
//     indexed 8        ze8p with the document's palette
//     RGB 8 / 16 / 32  ze24RGB / ze48RGB / ze48RGB
//     CMYK 8 / 16      zeCMYK;   Lab 8 / 16  zeCIELab
//   32-bit samples are clamped to 0..1. Without params.NativePixelFormat every picture
//   but ze1g then becomes ze24RGB (through the colour conversion, with the document's
//   ICC profile when colour management is on). The channel after the colour channels
//   becomes the alpha channel, and for indexed pictures the transparent index of the
//   resources gives alpha 0.
// layers: receives the layer records with their pixels (null: the layer section is
//   skipped). A layer's user mask follows it as an IsMask layer. Layers are read when
//   loadLayers is set, when the document says it has no merged picture, or when the
//   document has exactly one layer; with several layers and loadLayers off the section
//   is skipped with one seek.
// params: ImageCount, Width, Height, OriginalWidth, OriginalHeight, BitsPerSample,
//   SamplesPerPixel, DpiX, DpiY (96 unless a resolution resource says otherwise),
//   PSD_HasMergedImage, PSD_HasPremultipliedAlpha, PSD_Layers, IPTC_Info, the EXIF
//   fields (with GetMetaData), XMP_Info, InputICCProfile and EXIF_Bitmap (the resource
//   thumbnail). With GetThumbnail and a thumbnail resource, the thumbnail is the result
//   and no pixel data is read.
// paramsOnly: the header and resources only; neither bitmap nor layers are touched.
// Bad data sets progress.Aborting: an invalid header before anything else is read; data
// that ends early or runs past its section keeps the rows already decoded, with the
// rest black (transparent where there is alpha). No allocation is larger than the data
// the stream holds can describe.
void DecodePsdStream(TZEStream& stream, TZEBitmap* bitmap, TIOParams& params,
                     TZEImageLayerList* layers, bool loadLayers, TProgressRec& progress,
                     bool paramsOnly = false);

// The loader's reader: the flattened picture of the document. A document without one
// (or with layers asked for) is merged from its layers; a single layer's transparency
// becomes the alpha channel of the flattened picture.
void ReadPSDStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
