#include "formats/jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "imaging/color_convert.h"
#include "imaging/settings.h"

namespace zet {

namespace {

// The start-of-image marker may follow up to this many bytes of something else.
constexpr int kSoiSearch = 150;
constexpr size_t kBlockSize = 65536;
// A normal progressive file has about ten scans. Each scan walks the whole picture, so a
// small file with thousands of them could keep us busy for minutes.
constexpr int kMaxScans = 500;
// Progressive and multi-scan pictures keep every coefficient in memory: 128 bytes per
// 8x8 block, about 300 MB for a 100-megapixel photo. Beyond this the library refuses.
constexpr long kMaxLibraryMemory = 1L << 30;
// The decoded picture; as for the other readers, at most a gigapixel.
constexpr int64_t kMaxPixels = int64_t{1} << 30;
// Every 8x8 block costs at least one bit (two in sequential files). Data that cannot hold
// an eighth of a bit per block of the first component is not a picture of that size,
// however much of it was cut off: without this, a few bytes could ask for gigapixels of
// decoding work.
constexpr int64_t kMinBlocksPerByte = 64;
constexpr int kRowsPerRead = 16;
// Thumbnail mode without an embedded thumbnail: the smallest reduction that keeps both
// sides at least this long.
constexpr int kThumbnailSide = 300;
constexpr uint8_t kEndOfImage[2] = {0xFF, 0xD9};

enum class RowPath {
  kDirect,   // the library writes the bitmap's own row layout
  kConvert,  // into the row buffer, then through ConvertColorFunction
};

// Everything the guarded steps share. The library's error exit jumps across them, so
// nothing here (and no local of a step) may have a destructor: plain data and pointers.
struct JpegSession {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_source_mgr src;
  jpeg_progress_mgr monitor;
  std::jmp_buf jump;

  // The source: a memory stream is handed to the library in place, any other stream is
  // read in blocks.
  TZEStream* stream = nullptr;
  const uint8_t* memory = nullptr;
  size_t memorySize = 0;
  uint8_t* block = nullptr;
  bool anyData = false;  // the current source delivered at least one byte
  bool ended = false;    // the current source ran dry: the library got a fake end of image
  int lastWarning = 0;   // the message number of the last warning

  // Row decoding.
  TZEBitmap* bitmap = nullptr;
  TProgressRec* progress = nullptr;
  TIOParams* params = nullptr;
  RowPath path = RowPath::kDirect;
  bool rowsAtOnce = false;  // the bitmap's rows stay valid together (not file storage)
  uint8_t* buffer = nullptr;
  int bufferBytes = 0;
  bool invert = false;
  TZECMSColorSpace convertFrom = zecmsBGR;
  int maxRows = 0;
  int rows = 0;

  char message[JMSG_LENGTH_MAX] = {};
};

JpegSession& SessionOf(j_common_ptr cinfo) {
  return *static_cast<JpegSession*>(cinfo->client_data);
}

// ---- library callbacks: no locals with destructors, since the error exit jumps out

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  JpegSession& s = SessionOf(cinfo);
  (*cinfo->err->format_message)(cinfo, s.message);
  std::longjmp(s.jump, 1);
}

// Warnings are counted as the library counts them, and never printed.
void OnEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  cinfo->err->num_warnings++;
  SessionOf(cinfo).lastWarning = cinfo->err->msg_code;
}

void OnOutputMessage(j_common_ptr) {}

void OnMonitor(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    JpegSession& s = SessionOf(cinfo);
    std::snprintf(s.message, sizeof s.message, "Progressive JPEG image has more than %d scans",
                  kMaxScans);
    std::longjmp(s.jump, 1);
  }
}

void OnInitSource(j_decompress_ptr) {}
void OnTermSource(j_decompress_ptr) {}

// At the end of the data the library gets an end-of-image marker, so that a picture cut
// short still shows, with a warning. Data that never started is an error.
boolean OnFillInput(j_decompress_ptr cinfo) {
  JpegSession& s = SessionOf(reinterpret_cast<j_common_ptr>(cinfo));
  int64_t got = 0;
  if (s.memory == nullptr && !s.ended) {
    try {
      got = s.stream->Read(s.block, static_cast<int64_t>(kBlockSize));
    } catch (...) {
      got = 0;  // a failing stream ends the data; the exception must not cross the library
    }
  }
  if (got > 0) {
    s.anyData = true;
    cinfo->src->next_input_byte = s.block;
    cinfo->src->bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
  }
  if (!s.anyData) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  WARNMS(cinfo, JWRN_JPEG_EOF);
  s.ended = true;
  cinfo->src->next_input_byte = kEndOfImage;
  cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void OnSkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  size_t left = static_cast<size_t>(count);
  while (left > src->bytes_in_buffer) {
    left -= src->bytes_in_buffer;
    (*src->fill_input_buffer)(cinfo);
    if (SessionOf(reinterpret_cast<j_common_ptr>(cinfo)).ended) return;  // leave the marker
  }
  src->next_input_byte += left;
  src->bytes_in_buffer -= left;
}

// ---- the steps run under the error guard

using Step = void (*)(JpegSession&);

// The only place that catches the library's longjmp. It has no locals, and every frame
// the jump may leave (the library's, the callbacks', the steps') holds only plain data.
bool RunGuarded(JpegSession& s, Step step) {
  if (setjmp(s.jump)) return false;
  step(s);
  return true;
}

void StepCreate(JpegSession& s) {
  jpeg_create_decompress(&s.cinfo);
  s.cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
  s.cinfo.src = &s.src;
  s.cinfo.progress = &s.monitor;
}

void StepReadTables(JpegSession& s) {
  // Tables followed by a picture: keep the tables, forget the picture.
  if (jpeg_read_header(&s.cinfo, FALSE) == JPEG_HEADER_OK) jpeg_abort_decompress(&s.cinfo);
}

void StepReadHeader(JpegSession& s) {
  jpeg_save_markers(&s.cinfo, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&s.cinfo, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&s.cinfo, TRUE);
}

void StepCalcOutput(JpegSession& s) {
  jpeg_calc_output_dimensions(&s.cinfo);
}

void StepStart(JpegSession& s) {
  jpeg_start_decompress(&s.cinfo);
}

void StepReadRows(JpegSession& s) {
  jpeg_decompress_struct& cinfo = s.cinfo;
  TZEBitmap& bitmap = *s.bitmap;
  JSAMPROW rows[kRowsPerRead];
  while (s.rows < s.maxRows && cinfo.output_scanline < cinfo.output_height &&
         !IsAborting(*s.progress)) {
    JDIMENSION got = 0;
    if (s.path == RowPath::kDirect) {
      const int want = s.rowsAtOnce ? std::min(kRowsPerRead, s.maxRows - s.rows) : 1;
      for (int i = 0; i < want; ++i) {
        rows[i] = bitmap.ScanLine(s.rows + i);
        if (rows[i] == nullptr) {
          SetAborting(*s.progress);
          return;
        }
      }
      got = jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(want));
    } else {
      uint8_t* dst = bitmap.ScanLine(s.rows);
      if (dst == nullptr) {
        SetAborting(*s.progress);
        return;
      }
      rows[0] = s.buffer;
      got = jpeg_read_scanlines(&cinfo, rows, 1);
      if (got == 1) {
        if (s.invert)
          for (int i = 0; i < s.bufferBytes; ++i)
            s.buffer[i] = static_cast<uint8_t>(255 - s.buffer[i]);
        ConvertColor(s.buffer, s.convertFrom, dst, zecmsBGR, static_cast<int>(cinfo.output_width),
                     *s.params);
      }
    }
    if (got == 0) return;  // no more data can come: the source never suspends
    for (JDIMENSION i = 0; i < got; ++i) DoProgress(*s.progress, static_cast<double>(++s.rows));
  }
}

void StepFinish(JpegSession& s) {
  jpeg_finish_decompress(&s.cinfo);
}

// ---- plain C++ around the guarded steps

struct SessionCleanup {
  JpegSession& s;
  // Safe before the library was set up too: the session starts zeroed.
  ~SessionCleanup() { jpeg_destroy_decompress(&s.cinfo); }
};

using Buffer = std::unique_ptr<uint8_t[], ZEMallocFree>;

// Hands the library a source. Memory streams are read in place.
void Attach(JpegSession& s, TZEStream& stream) {
  s.stream = &stream;
  s.anyData = false;
  s.ended = false;
  s.memory = nullptr;
  s.src.init_source = OnInitSource;
  s.src.fill_input_buffer = OnFillInput;
  s.src.skip_input_data = OnSkipInput;
  s.src.resync_to_restart = jpeg_resync_to_restart;
  s.src.term_source = OnTermSource;
  s.src.next_input_byte = nullptr;
  s.src.bytes_in_buffer = 0;
  if (auto* m = dynamic_cast<TZEMemoryStream*>(&stream)) {
    const int64_t at = std::clamp<int64_t>(m->Position(), 0, m->Size());
    if (m->Data() != nullptr && at < m->Size()) {
      s.memory = m->Data() + at;
      s.memorySize = static_cast<size_t>(m->Size() - at);
      s.src.next_input_byte = s.memory;
      s.src.bytes_in_buffer = s.memorySize;
      s.anyData = true;
    } else {
      s.memory = m->Data();  // nothing left to read; the first fill reports it
    }
  }
}

// Leaves the stream right after the last byte the library used.
void Detach(JpegSession& s) {
  if (s.stream == nullptr) return;
  TZEStream& stream = *s.stream;
  s.stream = nullptr;
  if (s.ended) {
    if (s.memory != nullptr) stream.Seek(0, TSeekOrigin::soEnd);
  } else if (s.memory != nullptr && s.memorySize > 0) {
    const int64_t used = static_cast<int64_t>(s.memorySize - s.src.bytes_in_buffer);
    stream.Seek(used, TSeekOrigin::soCurrent);
  } else if (s.src.bytes_in_buffer > 0) {
    stream.Seek(-static_cast<int64_t>(s.src.bytes_in_buffer), TSeekOrigin::soCurrent);
  }
}

// The stream's bytes from its position, a block at a time; the marker scan below reads
// through it.
class ByteScanner {
 public:
  explicit ByteScanner(TZEStream& stream) : stream_(stream), buffer_(kBlockSize) {}

  int Byte() {
    if (at_ == fill_ && !Refill()) return -1;
    return buffer_[at_++];
  }
  int U16() {
    const int hi = Byte();
    const int lo = Byte();
    return hi < 0 || lo < 0 ? -1 : hi << 8 | lo;
  }
  bool Take(size_t n, std::vector<uint8_t>& out) {
    out.clear();
    while (out.size() < n) {
      if (at_ == fill_ && !Refill()) return false;
      const size_t part = std::min(n - out.size(), fill_ - at_);
      out.insert(out.end(), buffer_.data() + at_, buffer_.data() + at_ + part);
      at_ += part;
    }
    return true;
  }
  bool Skip(size_t n) {
    const size_t here = std::min(n, fill_ - at_);
    at_ += here;
    n -= here;
    if (n == 0) return true;
    const int64_t target = stream_.Position() + static_cast<int64_t>(n);
    if (target > stream_.Size()) return false;
    stream_.SetPosition(target);
    return true;
  }

 private:
  bool Refill() {
    const int64_t got = stream_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    at_ = 0;
    fill_ = got > 0 ? static_cast<size_t>(got) : 0;
    return fill_ > 0;
  }

  TZEStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t fill_ = 0;
};

// Marker bytes after FF that a segment with a length follows, up to the frame header.
bool IsSkippedSegment(int m) {
  return m == 0xC4 || m == 0xC8 || m == 0xCC || (m >= 0xDA && m <= 0xE1) || m >= 0xE3;
}

// Marker bytes after FF that the scan passes over like any other byte.
bool IsPassedOver(int m) {
  return m <= 0xBF || (m >= 0xD0 && m <= 0xD8) || m == 0xFF;
}

// Reads the profile's APP2 chunks from the start of image to the frame header.
std::vector<uint8_t> ScanIccChunks(TZEStream& stream) {
  static constexpr char kIccSignature[12] = "ICC_PROFILE";
  ByteScanner in(stream);
  std::map<int, std::vector<uint8_t>> chunks;
  std::vector<uint8_t> segment;
  int read = 0;
  for (int b = in.Byte(); b >= 0;) {
    if (b != 0xFF) {
      b = in.Byte();
      continue;
    }
    const int m = in.Byte();
    if (m < 0) break;
    if (IsPassedOver(m)) {
      b = m;
      continue;
    }
    if (m != 0xE2 && !IsSkippedSegment(m)) break;  // the frame header, or the end
    const int length = in.U16();
    if (length < 2) break;
    if (m != 0xE2) {
      if (!in.Skip(static_cast<size_t>(length - 2))) break;
    } else {
      if (!in.Take(static_cast<size_t>(length - 2), segment)) break;
      if (segment.size() >= 14 && std::memcmp(segment.data(), kIccSignature, 12) == 0) {
        const int sequence = segment[12];
        const int count = segment[13];
        if (sequence > 0) chunks[sequence].assign(segment.begin() + 14, segment.end());
        if (++read >= count) break;
      }
    }
    b = in.Byte();
  }
  std::vector<uint8_t> profile;
  for (const auto& [sequence, payload] : chunks)
    profile.insert(profile.end(), payload.begin(), payload.end());
  return profile;
}

// The position of FF D8 FF at the stream's position or up to 149 bytes after it; -1 when
// there is none. The stream position is put back.
int64_t FindStartOfImage(TZEStream& stream) {
  const int64_t start = stream.Position();
  uint8_t head[kSoiSearch + 2] = {};
  const int64_t got = stream.Read(head, sizeof head);
  stream.SetPosition(start);
  for (int64_t i = 0; i + 2 < got; ++i)
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return start + i;
  return -1;
}

bool IsXmpBlock(const uint8_t* data, int length) {
  static constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/";
  return length >= 30 && std::memcmp(data, kXmpSignature, 24) == 0;
}

// Offers the metadata segments to their parsers. Only the XMP packet is recognised so
// far; the EXIF, IPTC and annotation blocks are left in the marker list. Answers whether
// an EXIF orientation is to be applied to the decoded picture.
bool ReadMetadataMarkers(const TZEMarkerList& markers, TIOParams& params) {
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) != JPEG_APP0 + 1) continue;
    const uint8_t* data = markers.MarkerData(i);
    const int length = markers.MarkerLength(i);
    if (data == nullptr || !IsXmpBlock(data, length)) continue;
    const auto* end = data + length;
    const auto* zero = std::find(data, end, 0);
    if (zero != end) params.XMP_Info.assign(zero + 1, end);
    break;
  }
  return false;
}

int ScaleFactor(const TIOParams& params, const jpeg_decompress_struct& cinfo) {
  switch (params.JPEG_Scale) {
    case ioJPEG_HALF:
      return 2;
    case ioJPEG_QUARTER:
      return 4;
    case ioJPEG_EIGHTH:
      return 8;
    case ioJPEG_AUTOCALC:
      if (params.Width > 0 && params.Height > 0) {
        for (int n = 3; n > 0; --n)
          if (static_cast<int64_t>(cinfo.image_width >> n) >= params.Width &&
              static_cast<int64_t>(cinfo.image_height >> n) >= params.Height)
            return 1 << n;
      }
      return 1;
    default:
      return 1;
  }
}

void FillRows(TZEBitmap& bitmap, int first) {
  for (int y = first; y < bitmap.Height(); ++y)
    if (uint8_t* row = bitmap.ScanLine(y))
      std::memset(row, 0, static_cast<size_t>(bitmap.Rowlen()));
}

struct Decoder {
  TZEStream& input;
  TZEBitmap& bitmap;
  TIOParams& params;
  TProgressRec& progress;
  const TJpegDecodeOptions& options;
  JpegSession& s;

  void Fail(const char* message) {
    if (message != nullptr) std::snprintf(s.message, sizeof s.message, "%s", message);
    SetAborting(progress);
    if (options.ErrorText != nullptr && s.message[0] != 0) *options.ErrorText = s.message;
  }

  // Library set-up, tables, header and the parameters that follow from them (steps up to
  // the choice of scale). False when the decode ends there.
  bool ReadHeader() {
    if (!RunGuarded(s, StepCreate)) return Fail(nullptr), false;
    s.cinfo.client_data = &s;
    if (options.TablesStream != nullptr && options.TablesStream != &input && !options.ParamsOnly) {
      Attach(s, *options.TablesStream);
      const bool ok = RunGuarded(s, StepReadTables);
      Detach(s);
      if (!ok) return Fail(nullptr), false;
    }
    Attach(s, input);
    if (!RunGuarded(s, StepReadHeader)) return Fail(nullptr), false;

    const jpeg_decompress_struct& c = s.cinfo;
    switch (c.density_unit) {
      case 0:
      case 1:
        params.SetDpiX(c.X_density);
        params.SetDpiY(c.Y_density);
        break;
      case 2:
        params.SetDpiX(static_cast<int>(c.X_density * 2.54));
        params.SetDpiY(static_cast<int>(c.Y_density * 2.54));
        break;
      default:
        break;
    }

    TZEMarkerList& markers = params.JPEG_MarkerList;
    markers.Clear();
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next) {
      if (m->marker == JPEG_APP0 && firstApp0) {
        firstApp0 = false;
        continue;
      }
      markers.AddMarker(m->marker, m->data, static_cast<int>(m->data_length));
    }
    if (options.ReadMetadata && params.GetMetaData)
      orientation_ = ReadMetadataMarkers(markers, params);

    ApplyInteropIndexProfile(params);
    cms_ = ColorManagementActive(params);
    return true;
  }

  // Output colour space and row path. False for a colour space we cannot show.
  bool ChooseOutput() {
    jpeg_decompress_struct& c = s.cinfo;
    const bool native = options.NativePixelFormat;
    s.path = RowPath::kDirect;
    format_ = ze24RGB;
    switch (c.jpeg_color_space) {
      case JCS_GRAYSCALE:
        params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
        params.SamplesPerPixel = 1;
        // libjpeg-turbo spreads gray to blue, green and red itself.
        c.out_color_space = native ? JCS_GRAYSCALE : JCS_EXT_BGR;
        if (native) format_ = ze8g;
        break;
      case JCS_RGB:
        params.JPEG_ColorSpace = ioJPEG_RGB;
        params.SamplesPerPixel = 3;
        if (cms_) {
          c.out_color_space = JCS_RGB;
          s.path = RowPath::kConvert;
          s.convertFrom = zecmsRGB;
        } else {
          c.out_color_space = options.RawComponents ? JCS_RGB : JCS_EXT_BGR;
        }
        break;
      case JCS_YCbCr:
        params.JPEG_ColorSpace = ioJPEG_YCbCr;
        params.SamplesPerPixel = 3;
        if (options.RawComponents) {
          c.out_color_space = JCS_YCbCr;
        } else {
          c.out_color_space = JCS_EXT_BGR;
          if (cms_) {
            s.path = RowPath::kConvert;
            s.convertFrom = zecmsBGR;
          }
        }
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        params.JPEG_ColorSpace = c.jpeg_color_space == JCS_CMYK ? ioJPEG_CMYK : ioJPEG_YCbCrK;
        params.SamplesPerPixel = 4;
        c.out_color_space = JCS_CMYK;
        if (native) {
          format_ = zeCMYK;
        } else {
          s.path = RowPath::kConvert;
          s.convertFrom = zecmsCMYK;
          s.invert = options.InvertCMYK;
        }
        break;
      default:
        return false;
    }
    return true;
  }

  int Run() {
    params.JPEG_WarningTot = 0;
    params.JPEG_WarningCode = 0;
    const int64_t soi = FindStartOfImage(input);
    if (soi < 0) return Fail("Not a JPEG file: no start of image"), 0;
    if (options.ReadICCProfile) {
      input.SetPosition(soi);
      std::vector<uint8_t> profile = ScanIccChunks(input);
      if (!profile.empty()) {
        auto icc = std::make_shared<TZEICC>();
        // A profile Little CMS refuses could not be applied or shown: it is dropped.
        if (icc->LoadFromBuffer(profile.data(), profile.size())) params.InputICCProfile = icc;
      }
    }
    input.SetPosition(soi);

    s.cinfo.err = jpeg_std_error(&s.err);
    s.err.error_exit = OnErrorExit;
    s.err.emit_message = OnEmitMessage;
    s.err.output_message = OnOutputMessage;
    s.monitor.progress_monitor = OnMonitor;
    s.cinfo.client_data = &s;
    s.bitmap = &bitmap;
    s.progress = &progress;
    s.params = &params;

    if (ReadHeader()) Decode(soi);
    Detach(s);

    // Profile bookkeeping: a profile already applied to the pixels goes with its markers;
    // one that was not travels with the picture so that the view can apply it. A header-only
    // read leaves the bitmap as it was.
    if (!options.ParamsOnly &&
        SettleInputProfile(params, bitmap, options.DiscardAppliedProfile, cms_))
      params.JPEG_MarkerList.DeleteMarkerInstances(JPEG_APP0 + 2);

    params.JPEG_WarningTot = static_cast<int>(s.err.num_warnings);
    params.JPEG_WarningCode = s.err.num_warnings > 0 ? s.lastWarning : 0;
    if (orientation_ && !options.ParamsOnly) AdjustOrientation(bitmap, params.EXIF_Orientation);
    if (orientation_) params.EXIF_Orientation = 1;
    return s.rows;
  }

  void Decode(int64_t soi) {
    jpeg_decompress_struct& c = s.cinfo;
    if (IsAborting(progress)) return;
    params.SetImageCount(1);
    params.BitsPerSample = 8;
    if (!ChooseOutput()) return Fail("Unsupported JPEG colour space");
    c.dct_method = params.JPEG_DCTMethod == ioJPEG_IFAST   ? JDCT_IFAST
                   : params.JPEG_DCTMethod == ioJPEG_FLOAT ? JDCT_FLOAT
                                                           : JDCT_ISLOW;
    params.FreeColorMap();
    params.JPEG_Progressive = c.progressive_mode != 0;
    params.OriginalWidth = static_cast<int>(c.image_width);
    params.OriginalHeight = static_cast<int>(c.image_height);
    const int factor = ScaleFactor(params, c);
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(factor);
    params.JPEG_Scale_Used = factor;
    if (options.ParamsOnly) {
      params.Width = params.OriginalWidth;
      params.Height = params.OriginalHeight;
      return;
    }

    if (!RunGuarded(s, StepCalcOutput)) return Fail(nullptr);
    const int width = static_cast<int>(c.output_width);
    const int height = static_cast<int>(c.output_height);
    if (int64_t{width} * height > kMaxPixels) return Fail("The picture is larger than supported");
    const int64_t blocks = (int64_t{c.image_width} + 7) / 8 * ((int64_t{c.image_height} + 7) / 8);
    const int64_t bytes = input.Size() - soi;
    if (blocks > std::max<int64_t>(bytes, 0) * kMinBlocksPerByte)
      return Fail("The picture is larger than its data can describe");

    if (!RunGuarded(s, StepStart)) return Fail(nullptr);
    params.Width = width;
    params.Height = height;
    if (!bitmap.Allocate(width, height, format_)) return Fail("Cannot allocate the bitmap");
    Buffer buffer;
    if (s.path == RowPath::kConvert) {
      s.bufferBytes = width * static_cast<int>(c.output_components);
      buffer.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * 4)));
      if (!buffer) return Fail("Cannot allocate the row buffer");
      s.buffer = buffer.get();
    }
    s.rowsAtOnce = !bitmap.IsVirtual();
    s.maxRows = options.MaxRows < 0 ? height : std::min(options.MaxRows, height);
    progress.per1 = 100.0 / height;

    bool rowsRead = false;
    try {
      rowsRead = RunGuarded(s, StepReadRows);
    } catch (...) {
      // From the progress handler or the colour conversion: no library frame is left.
      SetAborting(progress);
      rowsRead = true;
    }
    FillRows(bitmap, s.rows);
    if (!rowsRead) return Fail(nullptr);
    if (s.rows < s.maxRows) return Fail(IsAborting(progress) ? nullptr : "Too few rows decoded");
    // Stopping early on purpose is no failure: the library's end-of-data check is only
    // for pictures read to their last row.
    if (!IsAborting(progress) && s.rows == height && !RunGuarded(s, StepFinish))
      return Fail(nullptr);
  }

  TZEPixelFormat format_ = ze24RGB;
  bool cms_ = false;
  bool orientation_ = false;
};

int DecodeOnce(TZEStream& input, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TJpegDecodeOptions& options) {
  // The session is large and holds a jump buffer: on the heap, freed on every path.
  auto session = std::make_unique<JpegSession>();
  SessionCleanup cleanup{*session};
  Buffer block(static_cast<uint8_t*>(std::malloc(kBlockSize)));
  if (!block) {
    SetAborting(progress);
    return 0;
  }
  session->block = block.get();
  Decoder decoder{input, bitmap, params, progress, options, *session};
  try {
    return decoder.Run();
  } catch (...) {
    SetAborting(progress);
    return session->rows;
  }
}

}  // namespace

std::vector<uint8_t> ReadJpegIccProfile(TZEStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> profile = ScanIccChunks(stream);
  stream.SetPosition(start);
  return profile;
}

int DecodeJpegStream(TZEStream& input, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                     const TJpegDecodeOptions& options) {
  // Thumbnail mode. Without an EXIF thumbnail (the EXIF block is not parsed yet) a
  // full-size request becomes a reduced decode that keeps both sides at 300 pixels or
  // more; other scales decode as asked.
  if (params.JPEG_GetExifThumbnail && params.JPEG_Scale == ioJPEG_FULLSIZE) {
    const int width = params.Width, height = params.Height;
    params.Width = params.Height = kThumbnailSide;
    params.JPEG_Scale = ioJPEG_AUTOCALC;
    params.JPEG_GetExifThumbnail = false;
    TJpegDecodeOptions reduced = options;
    reduced.ReadICCProfile = false;
    reduced.ReadMetadata = true;
    reduced.ParamsOnly = false;
    const int rows = DecodeOnce(input, bitmap, params, progress, reduced);
    params.JPEG_Scale = ioJPEG_FULLSIZE;
    params.Width = width;
    params.Height = height;
    params.JPEG_GetExifThumbnail = true;
    return rows;
  }
  return DecodeOnce(input, bitmap, params, progress, options);
}

void ReadJPEGStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview) {
  const int64_t start = stream.Position();
  uint8_t header[12] = {};
  const bool wrapped =
      stream.Read(header, sizeof header) == 12 && std::memcmp(header, "JFIF\0", 5) == 0;
  if (!wrapped) stream.SetPosition(start);
  const uint32_t length = uint32_t{header[8]} | uint32_t{header[9]} << 8 |
                          uint32_t{header[10]} << 16 | uint32_t{header[11]} << 24;
  DecodeJpegStream(stream, bitmap, params, progress,
                   {.NativePixelFormat = params.NativePixelFormat, .ParamsOnly = preview});
  if (wrapped) stream.SetPosition(start + 12 + int64_t{length});
}

}  // namespace zet
