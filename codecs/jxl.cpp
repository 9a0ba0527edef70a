/*
 * Recognises JPEG XL by its signature and, when libjxl is linked, decodes one still picture or one
 * animation frame by reacting to libjxl's events. The whole stream is read into memory and its
 * input closed, so a truncated file shows up as an error, not as a wait for more data. Basic info
 * fills params and fixes the output format. Exif and xml boxes are collected into a Box that grows
 * on demand and reaches the loaders when the next event arrives. Pixels go either straight into
 * the bitmap's rows through Sink and StoreRun, or into one buffer that StoreRows copies at the
 * end.
 */
#include "codecs/jxl.h"

#ifdef ZET_HAVE_LIBJXL
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/codec_support.h"

namespace zet {

// Peeks at 12 bytes and seeks back. A bare codestream needs only its two marker bytes; the
// container form needs all 12 signature bytes.
bool IsJxlStream(TZEStream& stream) {
  static constexpr uint8_t kContainer[12] = {0,   0,   0,    0x0C, 'J',  'X',
                                             'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const int64_t start = stream.Position();
  uint8_t head[12] = {};
  const int64_t got = stream.Read(head, sizeof head);
  stream.Seek(start, TSeekOrigin::soBeginning);
  return (got >= 2 && head[0] == 0xFF && head[1] == 0x0A) ||
         (got == 12 && std::memcmp(head, kContainer, 12) == 0);
}

#ifndef ZET_HAVE_LIBJXL

// IsJxlStream above needs no decoder, so files are still recognised even when they cannot be read.
bool JxlAvailable() {
  return false;
}
void ReadJXLStream(TZEStream&, TZEBitmap&, TIOParams&, TProgressRec& progress, bool) {
  SetAborting(progress);
}

#else

namespace {

// Metadata boxes larger than this are skipped.
constexpr size_t kMaxBoxBytes = 16u << 20;

// Deleters, so the decoder and thread runner are destroyed on every early return.
struct DecoderFree {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerFree {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

// A metadata box being received: libjxl writes into the buffer and asks for more room.
struct Box {
  // The four-character type libjxl reports. It is not null-terminated, so it is compared with
  // memcmp.
  char type[4] = {};
  std::vector<uint8_t> data;
  // True only between a buffer being set and FinishBox, so no box reaches the loaders twice.
  bool active = false;
};

// Called on every event except a request for more room, so a box is finished once libjxl moves
// past it. The unused tail of the released buffer is subtracted: a 64-byte buffer with 24 bytes
// unused holds 40 bytes of box. Only the first EXIF box that loads counts, and a later xml box
// replaces an earlier one.
void FinishBox(JxlDecoder* dec, Box& box, TIOParams& params, bool& exif) {
  if (!box.active) return;
  box.active = false;
  const size_t unused = JxlDecoderReleaseBoxBuffer(dec);
  const size_t size = box.data.size() - std::min(unused, box.data.size());
  if (std::memcmp(box.type, "Exif", 4) == 0 && size > 4 && !exif) {
    // A big-endian offset to the TIFF header comes first.
    const uint8_t* d = box.data.data();
    const uint32_t skip = (uint32_t{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
    if (skip <= size - 4) exif = codecs::LoadExif(d + 4 + skip, size - 4 - skip, params);
  } else if (std::memcmp(box.type, "xml ", 4) == 0) {
    params.XMP_Info.assign(reinterpret_cast<const char*>(box.data.data()), size);
  }
}

// Decoded pixels written straight into the bitmap's rows, looked up before decoding
// starts: libjxl calls this from its worker threads, a run of one row at a time.
struct Sink {
  // One pointer per bitmap row, gathered on the calling thread before decoding. Workers only write
  // through them and never call into the bitmap.
  std::vector<uint8_t*> rows;
  std::vector<uint8_t*> alphaRows;  // empty without alpha
  bool deep = false;
};

// Each call covers count pixels of row y starting at column x, so concurrent calls touch separate
// memory. Deep input is little-endian 16-bit RGB(A), 8 bytes per pixel with alpha; src[7] is the
// alpha word's high byte and becomes the 8-bit alpha. 8-bit input is written with its first and
// third samples swapped into the bitmap's byte order.
void StoreRun(void* opaque, size_t x, size_t y, size_t count, const void* pixels) {
  const Sink& sink = *static_cast<const Sink*>(opaque);
  const bool alpha = !sink.alphaRows.empty();
  const size_t channels = alpha ? 4 : 3;
  uint8_t* a = alpha ? sink.alphaRows[y] + x : nullptr;
  if (sink.deep) {
    const auto* src = static_cast<const uint8_t*>(pixels);
    auto* out = reinterpret_cast<TRGB48*>(sink.rows[y]) + x;
    auto word = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); };
    for (size_t i = 0; i < count; ++i, src += 2 * channels) {
      out[i] = {word(src), word(src + 2), word(src + 4)};
      if (a) a[i] = src[7];
    }
  } else {
    const auto* src = static_cast<const uint8_t*>(pixels);
    uint8_t* dst = sink.rows[y] + 3 * x;
    for (size_t i = 0; i < count; ++i, src += channels, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      if (a) a[i] = src[3];
    }
  }
}

// The number of frames shown, from the frame headers alone; 0 on an error.
int CountFrames(const std::vector<uint8_t>& bytes) {
  // A second decoder subscribed only to frame events counts them without producing pixels. An
  // error gives 0, and ReadJXLStream then rejects every index.
  std::unique_ptr<JxlDecoder, DecoderFree> dec(JxlDecoderCreate(nullptr));
  if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_FRAME) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
    return 0;
  JxlDecoderCloseInput(dec.get());
  int frames = 0;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    if (status == JXL_DEC_FRAME) {
      ++frames;
    } else if (status == JXL_DEC_SUCCESS) {
      return frames;
    } else {
      return 0;
    }
  }
}

}  // namespace

bool JxlAvailable() {
  return true;
}

// Every return that does not call SetAborting means the picture or the preview is complete.
void ReadJXLStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  std::vector<uint8_t> bytes;
  if (!codecs::ReadRest(stream, bytes)) return SetAborting(progress);
  std::unique_ptr<JxlDecoder, DecoderFree> dec(JxlDecoderCreate(nullptr));
  // Uses libjxl's default number of worker threads, so StoreRun can be called from several threads
  // at once.
  std::unique_ptr<void, RunnerFree> runner(
      JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
  // Boxes are decompressed, so a compressed Exif or xml box reaches the loaders as plain data.
  if (!dec || !runner ||
      JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get()) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
    return SetAborting(progress);
  // All input is already present. Closing it makes a request for more input an error that ends the
  // read.
  JxlDecoderCloseInput(dec.get());

  JxlBasicInfo info{};
  // Stays at 3 channels of 8 bits until basic info replaces it.
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
  std::vector<uint8_t> pixels;
  Sink sink;
  Box box;
  bool exif = false, haveInfo = false, deep = false, alpha = false;
  const int index = params.ImageIndex();
  int frames = 1;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    // A new event ends the box being received, so the box is finished before the event is handled.
    if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) FinishBox(dec.get(), box, params, exif);
    switch (status) {
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
          return SetAborting(progress);
        haveInfo = true;
        alpha = info.alpha_bits > 0;
        // Gray pictures also get 3 or 4 channels, because format always asks for RGB or RGBA.
        deep = info.bits_per_sample > 8 && params.NativePixelFormat;
        format = {alpha ? 4u : 3u, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
        // Only an animation pays for the second pass over the file to count its frames.
        frames = info.have_animation ? CountFrames(bytes) : 1;
        const TZEGlobalSettings& global = ZEGlobalSettings();
        params.SetImageCount(frames);
        params.OriginalWidth = params.Width =
            static_cast<int>(std::min<uint32_t>(info.xsize, INT32_MAX));
        params.OriginalHeight = params.Height =
            static_cast<int>(std::min<uint32_t>(info.ysize, INT32_MAX));
        params.BitsPerSample = static_cast<int>(info.bits_per_sample);
        params.SamplesPerPixel = alpha ? 4 : 3;
        params.SetDpiX(global.DefaultDPIX);
        params.SetDpiY(global.DefaultDPIY);
        params.FreeColorMap();
        if (!codecs::AcceptableSize(info.xsize, info.ysize) || index < 0 || index >= frames)
          return SetAborting(progress);
        // Skipped frames produce no frame event, so the frame event and pixels below belong to the
        // chosen frame.
        if (index > 0) JxlDecoderSkipFrames(dec.get(), static_cast<size_t>(index));
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        size_t size = 0;
        // The profile of the decoded samples, not the one stored in the file. The 16 MiB cap used
        // for boxes applies here too.
        if (JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                JXL_DEC_SUCCESS &&
            size > 0 && size <= kMaxBoxBytes) {
          std::vector<uint8_t> icc(size);
          if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                             icc.data(), size) == JXL_DEC_SUCCESS)
            codecs::LoadIcc(icc.data(), size, params);
        }
        break;
      }
      case JXL_DEC_BOX: {
        // Without GetMetaData, or for a type other than Exif or xml, no buffer is set and libjxl
        // passes over the box.
        if (!params.GetMetaData) break;
        uint64_t size = 0;
        if (JxlDecoderGetBoxType(dec.get(), box.type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
        if (std::memcmp(box.type, "Exif", 4) != 0 && std::memcmp(box.type, "xml ", 4) != 0) break;
        JxlDecoderGetBoxSizeRaw(dec.get(), &size);
        // The buffer starts at the box's raw size, kept between 64 bytes and 16 MiB. A
        // decompressed box may be larger than its raw size, so the buffer grows below.
        box.data.assign(std::clamp<size_t>(size, 64, kMaxBoxBytes), 0);
        if (JxlDecoderSetBoxBuffer(dec.get(), box.data.data(), box.data.size()) == JXL_DEC_SUCCESS)
          box.active = true;
        break;
      }
      case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
        const size_t unused = JxlDecoderReleaseBoxBuffer(dec.get());
        // The bytes already written stay in place, and the new room begins right after them.
        const size_t used = box.data.size() - unused;
        // At the cap the box is dropped, and FinishBox then ignores it.
        if (box.data.size() >= kMaxBoxBytes) {
          box.active = false;  // too large: the rest is skipped
          break;
        }
        // The size doubles (64, 128, 256, and so on) up to the cap. The buffer is set again from
        // the resized vector because resize may move it.
        box.data.resize(std::min(box.data.size() * 2, kMaxBoxBytes));
        JxlDecoderSetBoxBuffer(dec.get(), box.data.data() + used, box.data.size() - used);
        break;
      }
      case JXL_DEC_FRAME: {
        // The picture is upright as libjxl gives it; the EXIF tag must not turn it again.
        if (exif) params.EXIF_Orientation = 1;
        // A preview ends at the first frame event with params filled and no pixels decoded.
        if (preview) return;
        JxlFrameHeader header{};
        // A duration counts ticks of tps_denominator / tps_numerator seconds, and multiplying by
        // 100 gives hundredths. At 1000 ticks per second, a duration of 40 gives 40 * 100 * 1 /
        // 1000 = 4.
        if (info.have_animation && info.animation.tps_numerator > 0 &&
            JxlDecoderGetFrameHeader(dec.get(), &header) == JXL_DEC_SUCCESS)
          params.GIF_DelayTime =
              static_cast<int>(uint64_t{header.duration} * 100 * info.animation.tps_denominator /
                               info.animation.tps_numerator);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        const int width = static_cast<int>(info.xsize), height = static_cast<int>(info.ysize);
        if (!bitmap.Allocate(width, height, deep ? ze48RGB : ze24RGB)) return SetAborting(progress);
        bitmap.RemoveAlphaChannel(false);
        // A bitmap in memory takes the rows as they are decoded; one on file storage (whose
        // rows are not all addressable at once) gets them through a buffer.
        if (!bitmap.IsVirtual()) {
          // The alpha channel's rows are gathered alongside the colour rows, so StoreRun writes
          // both.
          TZEBitmap* plane = alpha ? bitmap.AlphaChannel() : nullptr;
          sink.deep = deep;
          for (int y = 0; y < height; ++y) {
            sink.rows.push_back(bitmap.ScanLine(y));
            if (plane) sink.alphaRows.push_back(plane->ScanLine(y));
          }
          // From here on libjxl calls StoreRun instead of filling a buffer. The sink is a local of
          // this function, so it lives until the full image arrives.
          if (JxlDecoderSetImageOutCallback(dec.get(), &format, StoreRun, &sink) != JXL_DEC_SUCCESS)
            return SetAborting(progress);
          break;
        }
        size_t size = 0;
        if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS)
          return SetAborting(progress);
        pixels.assign(size, 0);
        if (JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), size) != JXL_DEC_SUCCESS)
          return SetAborting(progress);
        break;
      }
      case JXL_DEC_FULL_IMAGE: {
        const int width = static_cast<int>(info.xsize);
        if (!sink.rows.empty()) {
          // Rows were written through raw pointers, so the alpha channel is synchronised and
          // progress is reported once at the end.
          if (alpha) bitmap.AlphaChannel()->SyncFull();
          progress.per1 = 100;
          DoProgress(progress, 1);
          return;
        }
        const codecs::TRowLayout layout =
            deep ? (alpha ? codecs::TRowLayout::kRGBA16 : codecs::TRowLayout::kRGB16)
                 : (alpha ? codecs::TRowLayout::kRGBA8 : codecs::TRowLayout::kRGB8);
        // Buffer rows are packed with no padding: a 100-pixel RGBA row of 16-bit samples is 100 *
        // 4 * 2 = 800 bytes.
        const int64_t stride = int64_t{width} * format.num_channels * (deep ? 2 : 1);
        // 16-bit output spans the whole word whatever the stored depth.
        codecs::StoreRows(pixels.data(), stride, layout, 16, bitmap, progress);
        return;
      }
      case JXL_DEC_SUCCESS:
        // The end without the picture asked for.
        return SetAborting(progress);
      default:
        // Errors, and more input than the file holds.
        return SetAborting(progress);
    }
    if (!haveInfo && status == JXL_DEC_SUCCESS) return SetAborting(progress);
  }
}

#endif

}  // namespace zet
