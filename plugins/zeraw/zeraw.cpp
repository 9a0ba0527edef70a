// The raw-decoding plug-in: the interface of zeraw_api.h over LibRaw.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugins/zeraw/zeraw_api.h"

namespace {

// The largest output picture we hand out, in bytes: beyond it the decode is refused
// before anything is allocated.
constexpr int64_t kMaxOutputBytes = int64_t(1) << 31;

// LibRaw's datastream over the program's stream, with a read buffer: the decoders read
// headers byte by byte.
class TStreamSource : public LibRaw_abstract_datastream {
 public:
  // Copies the stream record it is given. A negative size from the callback is taken as 0, so
  // every read and get_char then reports the end at once.
  explicit TStreamSource(const TZeRawStream& s) : s_(s), buffer_(64 * 1024) {
    size_ = s_.Size(s_.ctx);
    if (size_ < 0) size_ = 0;
  }
  int valid() override { return 1; }
  // Serves bytes from the buffer first. When at least a buffer's worth is still wanted it reads
  // straight into the caller's memory; otherwise it refills the buffer. It stops at the end or on
  // a failed seek or read, and returns whole items only: with sz 4, nmemb 3 and 10 bytes left, it
  // copies 10 bytes and returns 2.
  int read(void* ptr, size_t sz, size_t nmemb) override {
    if (sz == 0 || nmemb == 0) return 0;
    const int64_t want = int64_t(sz) * int64_t(nmemb);
    auto* out = static_cast<uint8_t*>(ptr);
    int64_t got = 0;
    while (got < want) {
      if (bufPos_ < bufLen_) {
        const int64_t n = std::min<int64_t>(want - got, bufLen_ - bufPos_);
        std::memcpy(out + got, buffer_.data() + bufPos_, size_t(n));
        bufPos_ += n;
        got += n;
        continue;
      }
      // The logical position is the buffer's start plus the offset into it, whether or not the
      // buffer holds data.
      const int64_t pos = tell();
      if (pos >= size_) break;
      // After a direct read the buffer is emptied and placed at the new position, which keeps tell
      // correct.
      if (want - got >= int64_t(buffer_.size())) {
        // Large blocks go straight to the caller.
        if (s_.Seek(s_.ctx, pos) != pos) break;
        const int64_t n = s_.Read(s_.ctx, out + got, want - got);
        if (n <= 0) break;
        got += n;
        bufStart_ = pos + n;
        bufPos_ = bufLen_ = 0;
        continue;
      }
      if (!Fill(pos)) break;
    }
    return int(got / int64_t(sz));
  }
  // Seeking only moves the logical position. A target inside the buffered bytes just moves
  // bufPos_; any other target empties the buffer there, and the underlying seek waits for the next
  // fill. Targets past the end are clamped to the size, and negative ones fail with -1.
  int seek(INT64 o, int whence) override {
    int64_t target = o;
    if (whence == SEEK_CUR)
      target = tell() + o;
    else if (whence == SEEK_END)
      target = size_ + o;
    if (target < 0) return -1;
    if (target > size_) target = size_;
    // The end of the buffered bytes counts as inside; it leaves bufPos_ equal to bufLen_, so the
    // next read refills.
    if (target >= bufStart_ && target <= bufStart_ + bufLen_) {
      bufPos_ = target - bufStart_;
    } else {
      bufStart_ = target;
      bufPos_ = bufLen_ = 0;
    }
    return 0;
  }
  INT64 tell() override { return bufStart_ + bufPos_; }
  INT64 size() override { return size_; }
  // Bytes come out as 0 to 255 because the buffer holds uint8_t, which leaves -1 free to mean the
  // end or a failed fill.
  int get_char() override {
    if (bufPos_ >= bufLen_ && !Fill(tell())) return -1;
    return buffer_[size_t(bufPos_++)];
  }
  // Behaves like fgets: it stops after a newline (which is kept) or at sz - 1 characters, always
  // terminates the string, and returns nullptr only when no character was read.
  char* gets(char* str, int sz) override {
    if (sz < 1) return nullptr;
    int i = 0;
    while (i < sz - 1) {
      const int c = get_char();
      if (c < 0) break;
      str[i++] = char(c);
      if (c == '\n') break;
    }
    str[i] = 0;
    return i ? str : nullptr;
  }
  int scanf_one(const char* fmt, void* val) override {
    // One number, as the text-headed formats store them: skip blanks, take a word.
    char word[64];
    // Blanks and NUL bytes before the word are skipped. The word ends at the next blank, at the
    // end of the data or at 63 characters.
    int c = get_char();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0) c = get_char();
    int i = 0;
    while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != 0 &&
           i < int(sizeof(word)) - 1) {
      word[i++] = char(c);
      c = get_char();
    }
    word[i] = 0;
    // The character that ended the word is pushed back with a one-byte seek, so the next call sees
    // it.
    if (c >= 0) seek(-1, SEEK_CUR);
    // With no word the result is -1, as with scanf at the end of input; otherwise it is sscanf's
    // own count of converted values.
    return i ? std::sscanf(word, fmt, val) : -1;
  }
  int eof() override { return tell() >= size_; }
  void* make_jas_stream() override { return nullptr; }

 private:
  // The window moves to pos before any I/O, so after a failure the buffer is empty and tell still
  // reports pos.
  bool Fill(int64_t pos) {
    bufStart_ = pos;
    bufPos_ = bufLen_ = 0;
    if (s_.Seek(s_.ctx, pos) != pos) return false;
    const int64_t n = s_.Read(s_.ctx, buffer_.data(), int64_t(buffer_.size()));
    if (n <= 0) return false;
    bufLen_ = n;
    return true;
  }

  // A copy of the caller's stream record; its ctx is passed back as the first argument of every
  // Size, Seek and Read call.
  TZeRawStream s_;
  std::vector<uint8_t> buffer_;
  int64_t size_ = 0;
  int64_t bufStart_ = 0, bufPos_ = 0, bufLen_ = 0;
};

// The words collected by ArgsAppend, which ApplyArgs applies in order.
struct TArgs {
  std::vector<std::string> words;
};

// What the argument list asks for beside LibRaw's parameters.
struct TRequest {
  // Set by -i: report sizes and names without unpacking.
  bool identify = false;
  // Set by -e: return the embedded thumbnail instead of the processed picture.
  bool thumbnail = false;
};

// A value missing at the end of the list, or a word atof cannot read, gives 0.
double Number(const std::vector<std::string>& w, size_t i) {
  return i < w.size() ? std::atof(w[i].c_str()) : 0.0;
}

// Maps the dcraw-style options onto LibRaw's parameters, as its own command-line
// emulation does. Unknown words are skipped.
TRequest ApplyArgs(const TArgs* args, libraw_output_params_t& p) {
  TRequest request;
  if (!args) return request;
  const std::vector<std::string>& w = args->words;
  // Options that take values advance i past them, so a value is never read as an option.
  // Parameters are only ever set here, never reset, so settings from an earlier call stay unless a
  // later word overwrites them.
  for (size_t i = 0; i < w.size(); ++i) {
    const std::string& o = w[i];
    if (o == "-i")
      request.identify = true;
    else if (o == "-e")
      request.thumbnail = true;
    else if (o == "-h")
      p.half_size = 1;
    else if (o == "-q")
      p.user_qual = int(Number(w, ++i));
    else if (o == "-a")
      p.use_auto_wb = 1;
    else if (o == "-w")
      p.use_camera_wb = 1;
    else if (o == "-b")
      p.bright = float(Number(w, ++i));
    else if (o == "-g") {
      // '-g 2.4 4.5' gives gamm[0] = 1/2.4, about 0.417, and gamm[1] = 4.5. A power of 0 or a
      // missing value leaves gamm[0] as it was.
      const double power = Number(w, ++i), toe = Number(w, ++i);
      if (power > 0) p.gamm[0] = 1.0 / power;
      p.gamm[1] = toe;
    } else if (o == "-C") {
      const double red = Number(w, ++i), blue = Number(w, ++i);
      // The factors are stored inverted, as with -g: '-C 0.5 2' gives aber[0] = 2 and aber[2] =
      // 0.5. Values of 0 or less leave the factor unchanged.
      if (red > 0) p.aber[0] = 1.0 / red;
      if (blue > 0) p.aber[2] = 1.0 / blue;
    } else if (o == "-f")
      p.four_color_rgb = 1;
    else if (o == "-o")
      p.output_color = int(Number(w, ++i));
    else if (o == "-r") {
      // Reads four multipliers in a row; any that are missing become 0.
      for (int c = 0; c < 4; ++c) p.user_mul[c] = float(Number(w, ++i));
    } else if (o == "-t")
      p.user_flip = int(Number(w, ++i));
    else if (o == "-6")
      p.output_bps = 16;
  }
  return request;
}

// Pairs the caller's callback with its context, so a single LibRaw data pointer can carry both.
struct TProgressLink {
  TZeRawProgress callback;
  void* ctx;
};

int ProgressHandler(void* data, LibRaw_progress stage, int, int) {
  auto* link = static_cast<TProgressLink*>(data);
  // Without a callback, 0 is returned to LibRaw.
  if (!link || !link->callback) return 0;
  // The stages are single bits in processing order; their position gives the share.
  int index = 0;
  // index is the position of the highest set bit: a stage value of 32 gives index 5, and 5 * 100 /
  // 22 = 22 percent. Stage 0 or 1 gives 0, and the result never exceeds 99.
  for (unsigned s = unsigned(stage); s > 1; s >>= 1) ++index;
  const int percent = std::min(99, index * 100 / 22);
  // The callback's answer is handed back to LibRaw unchanged.
  return link->callback(link->ctx, percent);
}

void CopyText(char (&out)[64], const char* in) {
  // Truncates to 63 characters and always terminates; a null source gives an empty string.
  std::snprintf(out, sizeof(out), "%s", in ? in : "");
}

// A picture as handed out, with LibRaw's own buffer when its rows are passed on as they are.
struct TOwnedImage {
  // image must stay the first member, because Owned casts the TZeRawImage pointer handed out back
  // to the whole record.
  TZeRawImage image;
  // Non-null only when data is LibRaw's own buffer; FreeImage then releases it through LibRaw
  // instead of free.
  libraw_processed_image_t* processed;
};

TOwnedImage* Owned(TZeRawImage* image) {
  return reinterpret_cast<TOwnedImage*>(image);
}

TZeRawImage* NewImage() {
  // The nothrow form of new, so an allocation failure gives nullptr rather than an exception.
  auto* owned = new (std::nothrow) TOwnedImage;
  if (!owned) return nullptr;
  // Zeroed so that data, the sizes and the error text all start empty.
  std::memset(&owned->image, 0, sizeof(owned->image));
  owned->processed = nullptr;
  return &owned->image;
}

void FreeImage(TZeRawImage* image) {
  if (!image) return;
  TOwnedImage* owned = Owned(image);
  // free on a null data pointer does nothing, so images that failed before allocating are released
  // the same way.
  if (owned->processed)
    LibRaw::dcraw_clear_mem(owned->processed);
  else
    std::free(image->data);
  delete owned;
}

void SetError(TZeRawImage* image, const char* text) {
  // Truncates the text to fit the error field. A non-empty error with null data is how a failed
  // decode is reported.
  std::snprintf(image->error, sizeof(image->error), "%s", text);
}

void FillInfo(LibRaw& raw, TZeRawImage* info) {
  const libraw_data_t& d = raw.imgdata;
  info->width = d.sizes.iwidth;
  info->height = d.sizes.iheight;
  info->fullWidth = d.sizes.raw_width;
  info->fullHeight = d.sizes.raw_height;
  info->pixelType = d.params.output_bps > 8 ? zerawPixelRGB16 : zerawPixelRGB8;
  // A raw count of 0 is reported as one image.
  info->imageCount = int32_t(d.idata.raw_count ? d.idata.raw_count : 1);
  info->thumbWidth = d.thumbnail.twidth;
  info->thumbHeight = d.thumbnail.theight;
  CopyText(info->make, d.idata.make);
  CopyText(info->model, d.idata.model);
  CopyText(info->variant, d.color.model2);
}

// The output size once processed: LibRaw's own estimate (half size and turns included).
void OutputSize(LibRaw& raw, int& width, int& height) {
  libraw_data_t& d = raw.imgdata;
  const int shrink = d.params.half_size ? 1 : 0;
  // Half size halves each side, rounding up: a width of 4001 gives (4001 + 1) >> 1 = 2001.
  width = (d.sizes.width + shrink) >> shrink;
  height = (d.sizes.height + shrink) >> shrink;
  // A user_flip of 0 or more overrides the file's own orientation, and a flip value with the 4 bit
  // set swaps width and height.
  int flip = d.params.user_flip >= 0 ? d.params.user_flip : d.sizes.flip;
  if (flip & 4) std::swap(width, height);
}

// Moves a LibRaw picture into ours: RGB rows, one or three samples widened to three.
TZeRawImage* FromProcessed(LibRaw& raw, libraw_processed_image_t* done, TZeRawImage* image) {
  // Embedded JPEG data is copied as it is into a malloc'd block of at least 1 byte, so an empty
  // thumbnail still gets a non-null pointer. Width and height are not set on this path.
  if (done->type == LIBRAW_IMAGE_JPEG) {
    image->thumbKind = zerawThumbJpeg;
    image->dataSize = done->data_size;
    image->data = static_cast<uint8_t*>(std::malloc(done->data_size ? done->data_size : 1));
    if (!image->data) return SetError(image, "out of memory"), image;
    std::memcpy(image->data, done->data, done->data_size);
    return image;
  }
  // More than 8 bits per sample means two bytes per sample.
  const int bytes = done->bits > 8 ? 2 : 1;
  const int colors = done->colors;
  if (colors != 1 && colors != 3) return SetError(image, "unsupported colour count"), image;
  const int64_t outSize = int64_t(done->width) * done->height * 3 * bytes;
  const int64_t inSize = int64_t(done->width) * done->height * colors * bytes;
  // Both sizes are checked: the output must stay within kMaxOutputBytes, and LibRaw's buffer must
  // hold every sample the loop below reads.
  if (outSize > kMaxOutputBytes || inSize > int64_t(done->data_size))
    return SetError(image, "picture too large"), image;
  image->dataSize = outSize;
  image->width = done->width;
  image->height = done->height;
  image->pixelType = bytes == 2 ? zerawPixelRGB16 : zerawPixelRGB8;
  if (colors == 3) {
    // Three samples a pixel are our layout already: LibRaw's buffer goes out as it is.
    image->data = done->data;
    // From here the image owns done: the caller must not release it, because FreeImage will.
    Owned(image)->processed = done;
  } else {
    image->data = static_cast<uint8_t*>(std::malloc(size_t(outSize ? outSize : 1)));
    if (!image->data) return SetError(image, "out of memory"), image;
    const int64_t n = int64_t(done->width) * done->height;
    // Each single sample is written three times, so a grey value v becomes v, v, v; for 16-bit
    // data two bytes are copied at a time.
    for (int64_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c)
        std::memcpy(image->data + (i * 3 + c) * bytes, done->data + i * bytes, size_t(bytes));
  }
  (void)raw;
  return image;
}

struct THandle {
  // Declared before raw, so it is destroyed after the LibRaw object that reads from it.
  std::unique_ptr<TStreamSource> source;
  std::unique_ptr<LibRaw> raw;
};

THandle* OpenHandle(const TZeRawStream* stream, const TArgs* args, TRequest* request) {
  if (!stream) return nullptr;
  auto handle = std::make_unique<THandle>();
  handle->source = std::make_unique<TStreamSource>(*stream);
  handle->raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  // Arguments are applied before the file is opened, and the request flags go back through the
  // optional pointer.
  const TRequest r = ApplyArgs(args, handle->raw->imgdata.params);
  if (request) *request = r;
  // On failure the unique_ptr frees both objects and the caller gets nullptr.
  if (handle->raw->open_datastream(handle->source.get()) != LIBRAW_SUCCESS) return nullptr;
  return handle.release();
}

TZeRawImage* ProcessOpen(THandle* h, TZeRawProgress progress, void* progressCtx) {
  LibRaw& raw = *h->raw;
  TZeRawImage* image = NewImage();
  if (!image) return nullptr;
  FillInfo(raw, image);
  int width = 0, height = 0;
  OutputSize(raw, width, height);
  const int bytes = raw.imgdata.params.output_bps > 8 ? 2 : 1;
  // The size is checked before unpacking, so an oversized picture is refused before the decode
  // allocates. The error is reported inside a returned image, not as nullptr.
  if (width <= 0 || height <= 0 || int64_t(width) * height * 3 * bytes > kMaxOutputBytes)
    return SetError(image, "picture too large"), image;
  TProgressLink link{progress, progressCtx};
  // link lives on this stack frame, so the handler is cleared again before the function returns.
  raw.set_progress_handler(ProgressHandler, &link);
  int rc = raw.unpack();
  if (rc == LIBRAW_SUCCESS) rc = raw.dcraw_process();
  libraw_processed_image_t* done = nullptr;
  if (rc == LIBRAW_SUCCESS) done = raw.dcraw_make_mem_image(&rc);
  raw.set_progress_handler(nullptr, nullptr);
  // rc holds the code of whichever step failed, and libraw_strerror turns it into the error text.
  if (!done) return SetError(image, libraw_strerror(rc)), image;
  FromProcessed(raw, done, image);
  // Unless FromProcessed kept LibRaw's buffer, the buffer is released here, also after an error.
  if (Owned(image)->processed != done) LibRaw::dcraw_clear_mem(done);
  return image;
}

TZeRawImage* ThumbOpen(THandle* h) {
  LibRaw& raw = *h->raw;
  // Unlike ProcessOpen, every failure here gives nullptr rather than an image carrying an error.
  if (raw.unpack_thumb() != LIBRAW_SUCCESS) return nullptr;
  int rc = 0;
  libraw_processed_image_t* done = raw.dcraw_make_mem_thumb(&rc);
  if (!done) return nullptr;
  TZeRawImage* image = NewImage();
  if (!image) {
    LibRaw::dcraw_clear_mem(done);
    return nullptr;
  }
  {
    FillInfo(raw, image);
    FromProcessed(raw, done, image);
    // FromProcessed sets thumbKind only for JPEG data, so bitmap thumbnails are marked here along
    // with their sample depth.
    if (done->type == LIBRAW_IMAGE_BITMAP) {
      image->thumbKind = zerawThumbBitmap;
      image->thumbBits = done->bits > 8 ? 16 : 8;
    }
    // The thumbnail's own size replaces the full-picture size FillInfo wrote, and supplies the
    // size for JPEG data, which FromProcessed leaves unset.
    image->width = done->width;
    image->height = done->height;
    if (Owned(image)->processed != done) LibRaw::dcraw_clear_mem(done);
    // Null data means FromProcessed failed, so the image is freed and the failure becomes nullptr.
    if (!image->data) {
      FreeImage(image);
      image = nullptr;
    }
  }
  return image;
}

const char* Version() {
  return ZERAW_VERSION;
}

void* ArgsCreate() {
  return new (std::nothrow) TArgs;
}

void ArgsAppend(void* args, const char* text) {
  if (args && text) static_cast<TArgs*>(args)->words.emplace_back(text);
}

void ArgsFree(void* args) {
  delete static_cast<TArgs*>(args);
}

TZeRawImage* Decode(void* args, const TZeRawStream* stream, TZeRawProgress progress,
                    void* progressCtx) {
  // Exceptions from LibRaw or from allocation become nullptr, so none cross the C interface.
  try {
    TRequest request;
    // The handle is closed when this function returns. The image it hands back is released later
    // by FreeImage, which calls the static dcraw_clear_mem and needs no handle.
    std::unique_ptr<THandle> h(OpenHandle(stream, static_cast<TArgs*>(args), &request));
    if (!h) return nullptr;
    // Identify only opens the file and reads sizes, so width and height are OutputSize's estimate
    // and data stays null.
    if (request.identify) {
      TZeRawImage* image = NewImage();
      if (!image) return nullptr;
      FillInfo(*h->raw, image);
      OutputSize(*h->raw, image->width, image->height);
      return image;
    }
    if (request.thumbnail) return ThumbOpen(h.get());
    return ProcessOpen(h.get(), progress, progressCtx);
  } catch (...) {
    return nullptr;
  }
}

// Opens without arguments, which the caller applies later through Process. The handle must be
// freed with Close.
void* Open(const TZeRawStream* stream) {
  try {
    return OpenHandle(stream, nullptr, nullptr);
  } catch (...) {
    return nullptr;
  }
}

void Info(void* handle, TZeRawImage* info) {
  if (!handle || !info) return;
  // The record is zeroed first, so fields FillInfo does not set, such as data and error, read as
  // empty.
  std::memset(info, 0, sizeof(*info));
  auto* h = static_cast<THandle*>(handle);
  FillInfo(*h->raw, info);
  OutputSize(*h->raw, info->width, info->height);
}

TZeRawImage* UnpackThumb(void* handle) {
  try {
    return handle ? ThumbOpen(static_cast<THandle*>(handle)) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

TZeRawImage* Process(void* handle, void* args, TZeRawProgress progress, void* progressCtx) {
  if (!handle) return nullptr;
  try {
    auto* h = static_cast<THandle*>(handle);
    // These arguments add to those already on the handle, because ApplyArgs only sets parameters.
    // The -i and -e flags have no effect here, since the returned request is dropped.
    ApplyArgs(static_cast<TArgs*>(args), h->raw->imgdata.params);
    return ProcessOpen(h, progress, progressCtx);
  } catch (...) {
    return nullptr;
  }
}

void Close(void* handle) {
  // Deleting nullptr does nothing, and member order destroys the LibRaw object before its stream
  // source.
  delete static_cast<THandle*>(handle);
}

// Filled by position, so the order must follow the fields of TZeRawInterface.
constexpr TZeRawInterface kInterface = {
    Version, ArgsCreate, ArgsAppend,  ArgsFree, Decode, FreeImage,
    Open,    Info,       UnpackThumb, Process,  Close,
};

}  // namespace

// Unmangled and visible outside the shared object, so it can be looked up by name; it returns a
// constant table with static lifetime.
extern "C" __attribute__((visibility("default"))) const TZeRawInterface* ZeRawInterface(void) {
  return &kInterface;
}
