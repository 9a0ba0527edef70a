/*
 * Recognises WebP by its RIFF header and, when libwebp is linked, decodes one still picture or one
 * animation frame. The whole stream is loaded and demuxed first, and only a file that parses
 * completely is accepted. ReadWebPStream fills params from the canvas and the metadata chunks.
 * DecodeStill then runs WebPDecode, scaled down for small views and writing straight into the
 * bitmap when its rows allow; DecodeFrame instead steps the animation decoder up to the chosen
 * frame. When the pixels sit in libwebp's own buffer, both hand off to StoreRows.
 */
#include "codecs/webp.h"

#ifdef ZET_HAVE_LIBWEBP
#include <webp/decode.h>
#include <webp/demux.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/codec_support.h"

namespace zet {

// All 12 header bytes are required. The size field at offset 4 is not checked.
bool IsWebPStream(TZEStream& stream) {
  const int64_t start = stream.Position();
  uint8_t head[12] = {};
  const bool got = stream.ReadExact(head, sizeof head);
  stream.Seek(start, TSeekOrigin::soBeginning);
  return got && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

#ifndef ZET_HAVE_LIBWEBP

bool WebPAvailable() {
  return false;
}
void ReadWebPStream(TZEStream&, TZEBitmap&, TIOParams&, TProgressRec& progress, bool) {
  SetAborting(progress);
}
int CountWebPFrames(TZEStream&) {
  return 0;
}

#else

namespace {

struct DemuxFree {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimFree {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using Demux = std::unique_ptr<WebPDemuxer, DemuxFree>;

// A chunk the demuxer found, or an empty one.
bool Chunk(WebPDemuxer* demux, const char* fourcc, WebPData& out) {
  WebPChunkIterator it;
  // Only the first chunk of each type is read, and out points into the demuxed data.
  if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return false;
  out = it.chunk;
  WebPDemuxReleaseChunkIterator(&it);
  return out.size > 0;
}

void ReadMetadata(WebPDemuxer* demux, TIOParams& params) {
  WebPData chunk{};
  // The chunk is passed whole, with no offset prefix to skip as in the HEIF and JPEG XL readers.
  if (Chunk(demux, "EXIF", chunk)) codecs::LoadExif(chunk.bytes, chunk.size, params);
  if (Chunk(demux, "XMP ", chunk))
    params.XMP_Info.assign(reinterpret_cast<const char*>(chunk.bytes), chunk.size);
  if (Chunk(demux, "ICCP", chunk)) codecs::LoadIcc(chunk.bytes, chunk.size, params);
}

Demux OpenDemux(const std::vector<uint8_t>& bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  // A truncated file is refused here: only a complete one is decoded.
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  // The state tells how far parsing got. Anything short of WEBP_DEMUX_DONE, a partial file
  // included, discards the demuxer.
  Demux demux(WebPDemuxPartial(&data, &state));
  if (state != WEBP_DEMUX_DONE) demux.reset();
  return demux;
}

// The bitmap must already be allocated at the output size, and scaled makes libwebp resize to that
// size. A decoded size that differs from the bitmap's is a failure.
bool DecodeStill(const std::vector<uint8_t>& bytes, bool alpha, TZEBitmap& bitmap,
                 TProgressRec& progress, bool scaled) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  if (scaled) {
    config.options.use_scaling = 1;
    config.options.scaled_width = bitmap.Width();
    config.options.scaled_height = bitmap.Height();
  }
  // An opaque picture goes straight into the bitmap when its rows lie in one block, top
  // row first or (flipped by the decoder) bottom row first.
  const int height = bitmap.Height();
  uint8_t* top = bitmap.ScanLine(0);
  uint8_t* last = bitmap.ScanLine(height - 1);
  const int64_t rowlen = bitmap.Rowlen();
  // A picture with alpha always takes the buffered path, because direct output here is 3-byte BGR.
  // Rows must be evenly spaced: row 0 to row 1 spans one rowlen, and first to last spans (height -
  // 1) * rowlen.
  const bool contiguous = !alpha && !bitmap.IsVirtual() && top != nullptr && last != nullptr &&
                          rowlen <= INT32_MAX && std::abs(last - top) == (height - 1) * rowlen &&
                          (height < 2 || std::abs(bitmap.ScanLine(1) - top) == rowlen);
  if (contiguous) {
    // When the last row has the lowest address, libwebp starts writing there with flip set, so the
    // picture's bottom row lands in the lowest row of memory.
    const bool bottomUp = last < top;
    config.options.flip = bottomUp ? 1 : 0;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bottomUp ? last : top;
    config.output.u.RGBA.stride = static_cast<int>(rowlen);
    config.output.u.RGBA.size = static_cast<size_t>(rowlen) * static_cast<size_t>(height);
  }
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  // Frees libwebp's output on every exit; with external memory, libwebp leaves the bitmap's rows
  // alone.
  struct Release {
    WebPDecBuffer* b;
    ~Release() { WebPFreeDecBuffer(b); }
  } release{&config.output};
  if (status != VP8_STATUS_OK || config.output.width != bitmap.Width() ||
      config.output.height != bitmap.Height())
    return false;
  // Direct output is already in place, so only the final progress step remains.
  if (contiguous) {
    progress.per1 = 100;
    return DoProgress(progress, 1);
  }
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  return codecs::StoreRows(rgba.rgba, rgba.stride,
                           alpha ? codecs::TRowLayout::kBGRA8 : codecs::TRowLayout::kBGR8, 8,
                           bitmap, progress);
}

// Frame `index` composed over the ones before it; its display time into params.
bool DecodeFrame(const std::vector<uint8_t>& bytes, int index, TZEBitmap& bitmap, TIOParams& params,
                 TProgressRec& progress) {
  // The animation decoder returns whole canvases in BGRA with each frame already composed.
  // Reaching frame index therefore means decoding every frame before it, checking for an abort
  // between frames.
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_BGRA;
  options.use_threads = 1;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimFree> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return false;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return false;
  if (static_cast<int>(info.canvas_width) != bitmap.Width() ||
      static_cast<int>(info.canvas_height) != bitmap.Height())
    return false;
  uint8_t* pixels = nullptr;
  int previous = 0, timestamp = 0;
  for (int i = 0; i <= index; ++i) {
    previous = timestamp;
    if (IsAborting(progress) || !WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp))
      return false;
  }
  // Timestamps are in milliseconds at each frame's end. Frames ending at 300 and 400 ms give (400
  // - 300) / 10 = 10 hundredths, and frame 0 is timed from 0.
  params.GIF_DelayTime = (timestamp - previous) / 10;
  return codecs::StoreRows(pixels, int64_t{info.canvas_width} * 4, codecs::TRowLayout::kBGRA8, 8,
                           bitmap, progress);
}

}  // namespace

bool WebPAvailable() {
  return true;
}

// 0 when the stream cannot be read or does not demux completely.
int CountWebPFrames(TZEStream& stream) {
  std::vector<uint8_t> bytes;
  if (!codecs::ReadRest(stream, bytes)) return 0;
  Demux demux = OpenDemux(bytes);
  return demux ? static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT)) : 0;
}

void ReadWebPStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview) {
  std::vector<uint8_t> bytes;
  if (!codecs::ReadRest(stream, bytes)) return SetAborting(progress);
  Demux demux = OpenDemux(bytes);
  if (!demux) return SetAborting(progress);
  const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  const bool animated = (flags & ANIMATION_FLAG) != 0;
  const int frames = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  const int width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  const int height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  // A still picture's alpha shows in its bitstream's features, not always in the flags.
  bool alpha = animated || (flags & ALPHA_FLAG) != 0;
  if (!animated) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
      return SetAborting(progress);
    alpha = alpha || features.has_alpha;
  }
  // A still picture shown smaller than it is (the display size as OptimizeLoadingParams
  // leaves it) is scaled while it is decoded, to the smallest size that still covers the
  // view.
  int outWidth = width, outHeight = height;
  // Only stills are scaled, and only when the wanted size is smaller in both directions. A
  // 4000x3000 picture for a 1000x500 view gives f = max(0.25, 0.1667) = 0.25, so the output is
  // 1000x750.
  if (!animated && params.JPEG_Scale == ioJPEG_AUTOCALC && params.Width > 0 && params.Height > 0 &&
      params.Width < width && params.Height < height) {
    const double f = std::max(static_cast<double>(params.Width) / width,
                              static_cast<double>(params.Height) / height);
    outWidth = std::max(1, static_cast<int>(std::ceil(width * f)));
    outHeight = std::max(1, static_cast<int>(std::ceil(height * f)));
  }
  const TZEGlobalSettings& global = ZEGlobalSettings();
  params.SetImageCount(frames);
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  params.Width = outWidth;
  params.Height = outHeight;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  params.SetDpiX(global.DefaultDPIX);
  params.SetDpiY(global.DefaultDPIY);
  params.FreeColorMap();
  if (params.GetMetaData) ReadMetadata(demux.get(), params);
  const int index = params.ImageIndex();
  // The size check uses the full canvas, not the scaled output.
  if (frames < 1 || index < 0 || index >= frames || !codecs::AcceptableSize(width, height))
    return SetAborting(progress);
  if (preview) return;
  // The bitmap is always 24-bit; any alpha reaches it through the BGRA layouts given to StoreRows.
  if (!bitmap.Allocate(outWidth, outHeight, ze24RGB)) return SetAborting(progress);
  bitmap.RemoveAlphaChannel(false);
  const bool ok = animated ? DecodeFrame(bytes, index, bitmap, params, progress)
                           : DecodeStill(bytes, alpha, bitmap, progress, outWidth != width);
  if (!ok) SetAborting(progress);
}

#endif

}  // namespace zet
