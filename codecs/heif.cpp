/*
 * Reads HEIF and AVIF files through libheif, or, in builds without it, reports the format as
 * absent and fails every read. The whole stream is loaded into a Source, whose bytes must outlive
 * its context because libheif parses them in place. Pages orders the top-level image IDs with the
 * primary image first. ReadHEIFStream picks one of them by params.ImageIndex, fills params from
 * its handle and metadata, and decodes that image (or its thumbnail) to interleaved RGB; StoreRows
 * then copies the rows into the bitmap. IsHeifStream and CountHeifImages seek back to where they
 * started, so a later read begins at the same place.
 */
#include "codecs/heif.h"

#ifdef ZET_HAVE_LIBHEIF
#include <libheif/heif.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/codec_support.h"

namespace zet {

#ifndef ZET_HAVE_LIBHEIF

// Without libheif no stream is recognised, no pages are counted, and every read is marked as
// aborted.
bool HeifAvailable() {
  return false;
}
bool IsHeifStream(TZEStream&, bool) {
  return false;
}
void ReadHEIFStream(TZEStream&, TZEBitmap&, TIOParams&, TProgressRec& progress, bool) {
  SetAborting(progress);
}
int CountHeifImages(TZEStream&) {
  return 0;
}

#else

namespace {

// The widest side libheif may allocate for; larger pictures are refused by its parser
// before any sample is decoded. Our own ZEMaxPixels check follows on the handle's size.
constexpr int kMaxSide = 1 << 16;

// These deleters let the aliases below release each libheif object with its matching call on every
// early return.
struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;

// The file, held in memory while libheif parses and decodes it.
struct Source {
  // Declared before context, so it is destroyed after it. The context reads these bytes without
  // copying them, so they must not be resized after Open.
  std::vector<uint8_t> bytes;
  Context context;
};

// False on a read failure, an allocation failure or a parse error. The size limit and the four
// decoding threads are set on the context before the read call.
bool Open(TZEStream& stream, Source& source) {
  if (!codecs::ReadRest(stream, source.bytes)) return false;
  source.context.reset(heif_context_alloc());
  if (!source.context) return false;
  heif_context_set_maximum_image_size_limit(source.context.get(), kMaxSide);
  heif_context_set_max_decoding_threads(source.context.get(), 4);
  const heif_error err = heif_context_read_from_memory_without_copy(
      source.context.get(), source.bytes.data(), source.bytes.size(), nullptr);
  return err.code == heif_error_Ok;
}

// The top-level images: the primary first, then the others in file order.
std::vector<heif_item_id> Pages(heif_context* context) {
  // A negative count is treated as zero. The list call may fill fewer IDs than asked for, so the
  // vector is cut to the number it returns.
  const int count = heif_context_get_number_of_top_level_images(context);
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
  if (count > 0)
    ids.resize(static_cast<size_t>(
        heif_context_get_list_of_top_level_image_IDs(context, ids.data(), count)));
  heif_item_id primary = 0;
  if (heif_context_get_primary_image_ID(context, &primary).code == heif_error_Ok) {
    auto at = std::find(ids.begin(), ids.end(), primary);
    // Rotating [begin, at+1) moves the primary image to the front and keeps the rest in file
    // order: IDs 5, 7, 9 with primary 9 become 9, 5, 7. A primary missing from the list leaves the
    // order unchanged.
    if (at != ids.end()) std::rotate(ids.begin(), at, at + 1);
  }
  return ids;
}

// Blocks without a type, of size zero, or over 64 MiB are skipped before any bytes are fetched.
void ReadMetadata(heif_image_handle* handle, TIOParams& params) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
  if (count > 0)
    heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  bool exif = false;
  for (heif_item_id id : ids) {
    const char* type = heif_image_handle_get_metadata_type(handle, id);
    const char* content = heif_image_handle_get_metadata_content_type(handle, id);
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (type == nullptr || size == 0 || size > (64u << 20)) continue;
    std::vector<uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) continue;
    // Only the first EXIF block that loads is used, because exif stays true after it.
    if (!exif && std::strcmp(type, "Exif") == 0 && size > 4) {
      // A big-endian offset from the end of this field to the TIFF header comes first.
      const uint32_t skip =
          (uint32_t{block[0]} << 24) | (block[1] << 16) | (block[2] << 8) | block[3];
      // For a block of size 20 with skip 6, the TIFF data starts at offset 10 and is 10 bytes
      // long. A skip above size - 4 would run past the block, so it is refused.
      if (skip <= size - 4)
        exif = codecs::LoadExif(block.data() + 4 + skip, size - 4 - skip, params);
    } else if (std::strcmp(type, "mime") == 0 && content != nullptr &&
               std::strcmp(content, "application/rdf+xml") == 0) {
      // A later XMP block replaces an earlier one.
      params.XMP_Info.assign(block.begin(), block.end());
    }
  }
  // libheif has already turned and mirrored the picture as the file says; the EXIF tag
  // describes the stored samples and must not be applied a second time.
  if (exif) params.EXIF_Orientation = 1;
  // A size of zero means no profile is embedded; the same 64 MiB cap applies.
  const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
  if (iccSize > 0 && iccSize <= (64u << 20)) {
    std::vector<uint8_t> icc(iccSize);
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
      codecs::LoadIcc(icc.data(), icc.size(), params);
  }
}

// Only the first listed thumbnail is tried. The result is null when there is none or it cannot be
// opened, and the caller then decodes the full image.
Handle ThumbnailOf(heif_image_handle* handle) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_thumbnail_IDs(handle, &id, 1) < 1) return nullptr;
  heif_image_handle* thumb = nullptr;
  if (heif_image_handle_get_thumbnail(handle, id, &thumb).code != heif_error_Ok) return nullptr;
  return Handle(thumb);
}

}  // namespace

bool HeifAvailable() {
  return true;
}

// Peeks at up to 64 bytes and seeks back. The file needs an ftyp box at offset 4 and must pass
// libheif's own check before its brands are examined.
bool IsHeifStream(TZEStream& stream, bool avif) {
  const int64_t start = stream.Position();
  uint8_t head[64] = {};
  const int64_t got = stream.Read(head, sizeof head);
  stream.Seek(start, TSeekOrigin::soBeginning);
  if (got < 12 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  if (heif_check_filetype(head, static_cast<int>(got)) == heif_filetype_no) return false;
  // The major brand, then the compatible ones, decide the family.
  const uint32_t boxSize = (uint32_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
  // The brand scan stops at the end of the ftyp box or of the bytes read, whichever comes first; a
  // declared size under 12 is raised to 12. For a 24-byte box, offsets 8, 16 and 20 are checked:
  // the major brand and two compatible ones.
  const int64_t end = std::min<int64_t>(got, std::max<uint32_t>(boxSize, 12));
  bool isAvif = false, isHevc = false;
  for (int64_t at = 8; at + 4 <= end; at += 4) {
    if (at == 12) continue;  // the minor version
    const char* b = reinterpret_cast<const char*>(head + at);
    if (std::memcmp(b, "avif", 4) == 0 || std::memcmp(b, "avis", 4) == 0) isAvif = true;
    for (const char* h :
         {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"})
      if (std::memcmp(b, h, 4) == 0) isHevc = true;
  }
  // A file that lists both (AVIF files name mif1 too) is AVIF.
  return avif ? isAvif : (isHevc && !isAvif);
}

// Parses the whole file only to count its pages. A file that fails to open counts as 0.
int CountHeifImages(TZEStream& stream) {
  const int64_t start = stream.Position();
  Source source;
  const int count = Open(stream, source) ? static_cast<int>(Pages(source.context.get()).size()) : 0;
  stream.Seek(start, TSeekOrigin::soBeginning);
  return count;
}

// The full image's size, depth and metadata are recorded before a thumbnail can replace it.
// Original* therefore describe the page, while Width and Height describe the picture actually
// decoded.
void ReadHEIFStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview) {
  Source source;
  if (!Open(stream, source)) return SetAborting(progress);
  const std::vector<heif_item_id> pages = Pages(source.context.get());
  params.SetImageCount(static_cast<int>(pages.size()));
  const int index = params.ImageIndex();
  // Any index aborts on a file that has no top-level images.
  if (index < 0 || index >= static_cast<int>(pages.size())) return SetAborting(progress);
  heif_image_handle* raw = nullptr;
  if (heif_context_get_image_handle(source.context.get(), pages[static_cast<size_t>(index)], &raw)
          .code != heif_error_Ok)
    return SetAborting(progress);
  Handle handle(raw);

  const TZEGlobalSettings& global = ZEGlobalSettings();
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  // Any reported luma depth below 8 is recorded as 8.
  const int bits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle.get()));
  params.OriginalWidth = heif_image_handle_get_width(handle.get());
  params.OriginalHeight = heif_image_handle_get_height(handle.get());
  params.BitsPerSample = bits;
  params.SamplesPerPixel = alpha ? 4 : 3;
  params.SetDpiX(global.DefaultDPIX);
  params.SetDpiY(global.DefaultDPIY);
  params.FreeColorMap();
  if (params.GetMetaData) ReadMetadata(handle.get(), params);

  Handle thumb;
  if (params.JPEG_GetExifThumbnail) thumb = ThumbnailOf(handle.get());
  heif_image_handle* chosen = thumb ? thumb.get() : handle.get();
  params.Width = heif_image_handle_get_width(chosen);
  params.Height = heif_image_handle_get_height(chosen);
  // The size check uses the chosen handle, so a thumbnail passes even when the full image would be
  // too large.
  if (!codecs::AcceptableSize(params.Width, params.Height)) return SetAborting(progress);
  // A preview stops here with params filled and nothing decoded.
  if (preview) return;

  // Deep output needs both samples wider than 8 bits and a caller asking for the native format.
  // Otherwise libheif is told to reduce HDR samples to 8 bits.
  const bool deep = bits > 8 && params.NativePixelFormat;
  const bool chosenAlpha = heif_image_handle_has_alpha_channel(chosen) != 0;
  // Alpha follows the chosen handle, which for a thumbnail may differ from the flag already
  // recorded in SamplesPerPixel.
  const heif_chroma chroma =
      deep ? (chosenAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (chosenAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return SetAborting(progress);
  options->convert_hdr_to_8bit = deep ? 0 : 1;
  heif_image* decoded = nullptr;
  if (heif_decode_image(chosen, &decoded, heif_colorspace_RGB, chroma, options.get()).code !=
      heif_error_Ok)
    return SetAborting(progress);
  Image image(decoded);
  // The decoded plane's size is read back instead of being taken from the handle, and the bitmap
  // is allocated at this size.
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* data =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (data == nullptr || !codecs::AcceptableSize(width, height)) return SetAborting(progress);
  // The real bit range of the 16-bit words is passed to StoreRows together with the samples;
  // 10-bit data gives 10 here.
  const int decodedBits =
      deep ? std::max(8, heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved))
           : 8;
  params.Width = width;
  params.Height = height;
  if (!bitmap.Allocate(width, height, deep ? ze48RGB : ze24RGB)) return SetAborting(progress);
  bitmap.RemoveAlphaChannel(false);
  const codecs::TRowLayout layout =
      deep ? (chosenAlpha ? codecs::TRowLayout::kRGBA16 : codecs::TRowLayout::kRGB16)
           : (chosenAlpha ? codecs::TRowLayout::kRGBA8 : codecs::TRowLayout::kRGB8);
  // Rows are read using libheif's stride, which may exceed width times the pixel size.
  codecs::StoreRows(data, stride, layout, decodedBits, bitmap, progress);
}

#endif

}  // namespace zet
