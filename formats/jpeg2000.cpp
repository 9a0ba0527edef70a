#include "formats/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/settings.h"

namespace zet {

namespace {

// ---- limits on what a codestream may ask of us

// The format's own limit on the tile count.
constexpr int64_t kMaxTiles = 65535;
// OpenJPEG keeps a few kilobytes of coding state per tile and per tile-component from the
// main header on, before any tile data is read: both counts are capped so that a header of
// a few bytes cannot take hundreds of megabytes.
constexpr int64_t kMaxTileComponents = int64_t{1} << 18;
// No picture we show uses more than four components; multi-band data sets stay well below.
constexpr int kMaxComponents = 256;
// Every tile has at least one tile-part: an SOT marker segment and an SOD marker. Past a
// few thousand tiles, the codestream must be long enough to hold them (OpenJPEG leaves
// missing tiles empty, which files cut short rely on).
constexpr int64_t kMinTilePartBytes = 14;
constexpr int64_t kTilesWithoutData = 4096;
// OpenJPEG holds every decoded sample as a 32-bit integer: at most 1.5 GiB of them.
constexpr int64_t kMaxDecodedSamples = int64_t{3} << 27;
// The stream buffer OpenJPEG reads through.
constexpr OPJ_SIZE_T kStreamChunk = 1 << 20;

enum class Kind { kJP2, kCodestream };
enum class Family { kGray, kRGB, kYCbCr };

constexpr uint32_t BoxType(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// What the bytes say before OpenJPEG sees them.
struct Probe {
  Kind kind = Kind::kCodestream;
  int64_t fileStart = 0;      // stream position of the data
  int64_t start = 0;          // stream position of the codestream
  int64_t codestreamEnd = 0;  // end of the codestream (the stream's end for a bare one)
  int64_t codestreamSize = 0;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The components' sampling steps on the grid.
  struct Step {
    uint32_t dx = 1, dy = 1;
  };
  std::vector<Step> steps;
  // A JP2 palette: its column count and the precision of its first column.
  int paletteColumns = 0;
  int palettePrecision = 0;
  // The JP2 colour box: whether there is one, and the colour space it names (the
  // enumerated one, or an ICC profile's).
  bool hasColour = false;
  bool colourKnown = false;
  Family colour = Family::kGray;
};

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
bool ReadAt(TZEStream& stream, int64_t at, void* buffer, int64_t count) {
  stream.SetPosition(at);
  return stream.Position() == at && stream.ReadExact(buffer, count);
}
uint32_t CeilDiv(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((uint64_t{a} + b - 1) / b);
}
uint32_t CeilDivPow2(uint32_t a, int r) {
  return static_cast<uint32_t>((uint64_t{a} + (uint64_t{1} << r) - 1) >> r);
}

// One box header: its type, where its contents start and where it ends. A length of 0
// runs to `limit`.
struct Box {
  uint32_t type = 0;
  int64_t data = 0, end = 0;
};
bool ReadBox(TZEStream& stream, int64_t at, int64_t limit, Box& box) {
  uint8_t h[16];
  if (limit - at < 8 || !ReadAt(stream, at, h, 8)) return false;
  uint64_t length = Be32(h);
  box.type = Be32(h + 4);
  box.data = at + 8;
  if (length == 1) {
    if (limit - at < 16 || !ReadAt(stream, at + 8, h + 8, 8)) return false;
    length = uint64_t{Be32(h + 8)} << 32 | Be32(h + 12);
    box.data = at + 16;
  } else if (length == 0) {
    length = static_cast<uint64_t>(limit - at);
  }
  if (length < static_cast<uint64_t>(box.data - at)) return false;
  // A codestream box that claims more than is there is read as far as it goes (writers
  // that cut files short leave the length as it was); any other box must fit.
  if (length > static_cast<uint64_t>(limit - at)) {
    if (box.type != BoxType("jp2c")) return false;
    length = static_cast<uint64_t>(limit - at);
  }
  box.end = at + static_cast<int64_t>(length);
  return true;
}

// The JP2 boxes up to the codestream: where it is, and the palette in the header box.
bool FindCodestream(TZEStream& stream, int64_t end, Probe& probe) {
  int64_t at = probe.start;
  while (at < end) {
    Box box;
    if (!ReadBox(stream, at, end, box)) return false;
    if (box.type == BoxType("jp2c")) {
      probe.codestreamEnd = box.end;
      probe.start = box.data;
      return true;
    }
    if (box.type == BoxType("jp2h")) {
      for (int64_t inner = box.data; inner < box.end;) {
        Box child;
        if (!ReadBox(stream, inner, box.end, child)) break;
        uint8_t p[24];
        if (child.type == BoxType("pclr") && child.end - child.data >= 4 &&
            ReadAt(stream, child.data, p, 4)) {
          probe.paletteColumns = p[2];
          probe.palettePrecision = (p[3] & 0x7F) + 1;
        }
        // The first colour box counts, as in OpenJPEG.
        if (child.type == BoxType("colr") && !probe.hasColour && child.end - child.data >= 7 &&
            ReadAt(stream, child.data, p, std::min<int64_t>(child.end - child.data, 23))) {
          probe.hasColour = true;
          uint32_t space = 0;
          if (p[0] == 1) {
            space = Be32(p + 3);
            probe.colourKnown = space == 16 || space == 17 || space == 18;
            probe.colour = space == 16   ? Family::kRGB
                           : space == 18 ? Family::kYCbCr
                                         : Family::kGray;
          } else if ((p[0] == 2 || p[0] == 3) && child.end - child.data >= 23) {
            space = Be32(p + 19);  // the profile header's colour space
            probe.colourKnown = space == BoxType("GRAY") || space == BoxType("RGB ");
            probe.colour = space == BoxType("RGB ") ? Family::kRGB : Family::kGray;
          }
        }
        inner = child.end;
      }
    }
    at = box.end;
  }
  return false;
}

// The signature, the codestream's place and its SIZ marker segment, checked against the
// limits above. False with a message for anything we will not hand to OpenJPEG.
bool ProbeStream(TZEStream& stream, Probe& probe, const char*& message) {
  probe.fileStart = probe.start = stream.Position();
  const int64_t end = stream.Size();
  uint8_t sig[12] = {};
  message = "not a JPEG 2000 file or codestream";
  if (!ReadAt(stream, probe.start, sig, 12) && !ReadAt(stream, probe.start, sig, 4)) return false;
  if (Be32(sig) == 12 && Be32(sig + 4) == BoxType("jP  ") && Be32(sig + 8) == 0x0D0A870A) {
    probe.kind = Kind::kJP2;
    message = "the JP2 file holds no codestream";
    if (!FindCodestream(stream, end, probe)) return false;
  } else if (Be16(sig) == 0xFF4F && Be16(sig + 2) == 0xFF51) {
    probe.kind = Kind::kCodestream;
    probe.codestreamEnd = end;
  } else {
    return false;
  }
  probe.codestreamSize = probe.codestreamEnd - probe.start;

  message = "the codestream header is damaged";
  uint8_t siz[42];
  if (!ReadAt(stream, probe.start, siz, 42) || Be16(siz) != 0xFF4F || Be16(siz + 2) != 0xFF51)
    return false;
  const int count = Be16(siz + 40);
  if (count < 1 || Be16(siz + 4) != 38 + 3 * count) return false;
  probe.x1 = Be32(siz + 8), probe.y1 = Be32(siz + 12);
  probe.x0 = Be32(siz + 16), probe.y0 = Be32(siz + 20);
  const uint32_t tileW = Be32(siz + 24), tileH = Be32(siz + 28);
  const uint32_t tileX0 = Be32(siz + 32), tileY0 = Be32(siz + 36);
  if (probe.x0 >= probe.x1 || probe.y0 >= probe.y1 || tileW == 0 || tileH == 0 ||
      tileX0 > probe.x0 || tileY0 > probe.y0 || uint64_t{tileX0} + tileW <= probe.x0 ||
      uint64_t{tileY0} + tileH <= probe.y0)
    return false;
  if (count > kMaxComponents) {
    message = "the codestream has more components than supported";
    return false;
  }
  const int64_t tiles =
      int64_t{CeilDiv(probe.x1 - tileX0, tileW)} * CeilDiv(probe.y1 - tileY0, tileH);
  if (tiles > kMaxTiles || tiles * count > kMaxTileComponents) {
    message = "the codestream has more tiles than supported";
    return false;
  }
  if (tiles > kTilesWithoutData && tiles * kMinTilePartBytes > probe.codestreamSize) {
    message = "the codestream is too short for its tiles";
    return false;
  }
  std::vector<uint8_t> table(static_cast<size_t>(count) * 3);
  if (!stream.ReadExact(table.data(), static_cast<int64_t>(table.size()))) return false;
  for (int c = 0; c < count; ++c) {
    const uint8_t* t = &table[static_cast<size_t>(c) * 3];
    if (t[1] == 0 || t[2] == 0) return false;
    probe.steps.push_back({t[1], t[2]});
  }
  return true;
}

// ---- OpenJPEG plumbing

struct StreamSource {
  TZEStream* stream = nullptr;
  int64_t start = 0, end = 0;
};

OPJ_SIZE_T OnRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<StreamSource*>(user);
  try {
    const int64_t left = s->end - s->stream->Position();
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(count), left);
    if (want <= 0) return static_cast<OPJ_SIZE_T>(-1);
    const int64_t got = s->stream->Read(buffer, want);
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
  } catch (...) {
    return static_cast<OPJ_SIZE_T>(-1);  // a failing stream is a short one
  }
}

OPJ_OFF_T OnSkip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<StreamSource*>(user);
  try {
    const int64_t from = s->stream->Position();
    const int64_t to = std::clamp<int64_t>(from + count, s->start, s->end);
    s->stream->SetPosition(to);
    return to - from;
  } catch (...) {
    return -1;
  }
}

OPJ_BOOL OnSeek(OPJ_OFF_T offset, void* user) {
  auto* s = static_cast<StreamSource*>(user);
  try {
    if (offset < 0 || offset > s->end - s->start) return OPJ_FALSE;
    s->stream->SetPosition(s->start + offset);
    return OPJ_TRUE;
  } catch (...) {
    return OPJ_FALSE;
  }
}

void OnError(const char* message, void* user) {
  auto* text = static_cast<std::string*>(user);
  if (text->empty() && message != nullptr) {
    *text = message;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  }
}
void OnQuiet(const char*, void*) {}

struct CodecFree {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamFree {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageFree {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecFree>;
using OpjStream = std::unique_ptr<opj_stream_t, StreamFree>;
using Image = std::unique_ptr<opj_image_t, ImageFree>;

struct Session {
  StreamSource source;
  std::string error;
  Codec codec;
  OpjStream stream;
  Image image;
};

bool Open(Session& s, TZEStream& stream, const Probe& probe) {
  // OpenJPEG reads a JP2 file from its signature; a codestream from its SOC marker.
  s.source.stream = &stream;
  s.source.start = probe.kind == Kind::kJP2 ? probe.fileStart : probe.start;
  s.source.end = probe.codestreamEnd;
  stream.SetPosition(s.source.start);
  s.codec.reset(opj_create_decompress(probe.kind == Kind::kJP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  s.stream.reset(opj_stream_create(kStreamChunk, OPJ_TRUE));
  if (!s.codec || !s.stream) return false;
  opj_stream_set_user_data(s.stream.get(), &s.source, nullptr);
  opj_stream_set_user_data_length(s.stream.get(),
                                  static_cast<OPJ_UINT64>(s.source.end - s.source.start));
  opj_stream_set_read_function(s.stream.get(), OnRead);
  opj_stream_set_skip_function(s.stream.get(), OnSkip);
  opj_stream_set_seek_function(s.stream.get(), OnSeek);
  opj_set_error_handler(s.codec.get(), OnError, &s.error);
  opj_set_warning_handler(s.codec.get(), OnQuiet, nullptr);
  opj_set_info_handler(s.codec.get(), OnQuiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(s.codec.get(), &parameters)) return false;
  opj_codec_set_threads(s.codec.get(), std::max(1, opj_get_num_cpus()));
  opj_image_t* image = nullptr;
  const bool ok = opj_read_header(s.stream.get(), s.codec.get(), &image) != 0;
  s.image.reset(image);
  return ok && image != nullptr && image->numcomps > 0 && image->comps != nullptr;
}

// The fewest resolution levels any component has in the main header.
int ResolutionLevels(opj_codec_t* codec, int components) {
  opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
  if (info == nullptr) return 1;
  int levels = 33;
  const opj_tccp_info_t* tccp = info->m_default_tile_info.tccp_info;
  for (int c = 0; c < components && tccp != nullptr; ++c)
    levels = std::min<int>(levels, static_cast<int>(tccp[c].numresolutions));
  opj_destroy_cstr_info(&info);
  return std::max(levels, 1);
}

// ---- colour

// The components shown, in order (gray: one; RGB and YCbCr: three), and their family.
struct Choice {
  Family family = Family::kGray;
  std::array<int, 3> index{0, 0, 0};
  int count = 1;
};

Family FamilyOf(const Probe& probe, const opj_image_t& image, bool& known) {
  known = true;
  // A JP2 colour box names the colour space: enumerated, or an ICC profile's.
  if (probe.kind == Kind::kJP2 && probe.hasColour) {
    known = probe.colourKnown;
    return probe.colour;
  }
  // A bare codestream says nothing: three components with subsampled chroma are YCbCr
  // (read as RGB their colours would be plainly wrong), fewer than three are gray.
  if (image.numcomps < 3) return Family::kGray;
  const opj_image_comp_t* c = image.comps;
  if (c[0].dx == 1 && c[0].dy == 1 && (c[1].dx > 1 || c[1].dy > 1) && c[1].dx == c[2].dx &&
      c[1].dy == c[2].dy)
    return Family::kYCbCr;
  return Family::kRGB;
}

bool Choose(const Probe& probe, const opj_image_t& image, Choice& choice) {
  bool known = false;
  choice.family = FamilyOf(probe, image, known);
  if (!known) return false;
  // A two-component picture (gray and opacity) is read as one component.
  if (image.numcomps < 3) choice.family = Family::kGray;
  choice.count = choice.family == Family::kGray ? 1 : 3;
  // The colour components in their order; opacity components are passed over unless
  // there are too few of the others.
  int found = 0;
  for (OPJ_UINT32 c = 0; c < image.numcomps && found < choice.count; ++c)
    if (image.comps[c].alpha == 0) choice.index[static_cast<size_t>(found++)] = static_cast<int>(c);
  if (found < choice.count)
    for (int i = 0; i < choice.count; ++i) choice.index[static_cast<size_t>(i)] = i;
  return true;
}

// YCbCr to RGB: k x (i - 128), rounded.
struct YccTables {
  std::array<int, 256> crR{}, cbG{}, crG{}, cbB{};
  YccTables() {
    for (int i = 0; i < 256; ++i) {
      crR[i] = static_cast<int>(std::lround(1.402 * (i - 128)));
      cbG[i] = static_cast<int>(std::lround(-0.34414 * (i - 128)));
      crG[i] = static_cast<int>(std::lround(-0.71414 * (i - 128)));
      cbB[i] = static_cast<int>(std::lround(1.772 * (i - 128)));
    }
  }
};
const YccTables& Ycc() {
  static const YccTables tables;
  return tables;
}
uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// ---- rows

// One component as the rows see it: a sample moved to unsigned, shifted so that its top
// bit is bit 31, then the top 8 or 16 bits taken.
struct Plane {
  const int32_t* data = nullptr;
  uint32_t w = 0, h = 0;
  uint32_t offset = 0;           // half the range for signed samples
  int shift = 0;                 // 32 - precision
  std::vector<uint32_t> column;  // image column -> sample column, when subsampled
  std::vector<uint32_t> row;     // image row -> sample row, when subsampled
};

// The scaling of one plane held in locals, so that the row loops keep it in registers
// (the byte stores of the rows could otherwise alias the plane).
struct Scale {
  uint32_t offset;
  int shift;
  explicit Scale(const Plane& p) : offset(p.offset), shift(p.shift) {}
  uint32_t Top(int32_t v) const { return (static_cast<uint32_t>(v) + offset) << shift; }
};

// One image row of each plane, gathered through the coordinate tables when subsampled.
const int32_t* RowOf(const Plane& p, int y, bool direct, std::vector<int32_t>& scratch) {
  if (direct) return p.data + size_t{static_cast<uint32_t>(y)} * p.w;
  const int32_t* src = p.data + size_t{p.row[static_cast<size_t>(y)]} * p.w;
  for (size_t x = 0; x < scratch.size(); ++x) scratch[x] = src[p.column[x]];
  return scratch.data();
}

void StoreRow(uint8_t* __restrict dst, TZEPixelFormat format, Family family, int count,
              const Plane* planes, const int32_t* const* rows, int width) {
  if (count == 1) {
    const Scale p(planes[0]);
    const int32_t* __restrict s = rows[0];
    switch (format) {
      case ze1g:
        std::memset(dst, 0, static_cast<size_t>((width + 7) / 8));
        for (int x = 0; x < width; ++x)
          if (p.Top(s[x]) != 0) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        return;
      case ze8g:
        for (int x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(p.Top(s[x]) >> 24);
        return;
      case ze16g:
        for (int x = 0; x < width; ++x) {
          const uint32_t v = p.Top(s[x]) >> 16;
          dst[2 * x] = static_cast<uint8_t>(v);
          dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
        return;
      default:
        for (int x = 0; x < width; ++x) {
          const uint8_t v = static_cast<uint8_t>(p.Top(s[x]) >> 24);
          dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
        }
        return;
    }
  }
  const int32_t* __restrict a = rows[0];
  const int32_t* __restrict b = rows[1];
  const int32_t* __restrict c = rows[2];
  const Scale pa(planes[0]), pb(planes[1]), pc(planes[2]);
  if (family == Family::kRGB) {
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = static_cast<uint8_t>(pc.Top(c[x]) >> 24);
      dst[3 * x + 1] = static_cast<uint8_t>(pb.Top(b[x]) >> 24);
      dst[3 * x + 2] = static_cast<uint8_t>(pa.Top(a[x]) >> 24);
    }
    return;
  }
  const YccTables& t = Ycc();
  for (int x = 0; x < width; ++x) {
    const int y = static_cast<int>(pa.Top(a[x]) >> 24);
    const uint32_t cb = pb.Top(b[x]) >> 24;
    const uint32_t cr = pc.Top(c[x]) >> 24;
    dst[3 * x] = Clamp8(y + t.cbB[cb]);
    dst[3 * x + 1] = Clamp8(y + t.cbG[cb] + t.crG[cr]);
    dst[3 * x + 2] = Clamp8(y + t.crR[cr]);
  }
}

void Fail(TProgressRec& progress, const TJpeg2000Options& options, const std::string& message) {
  SetAborting(progress);
  if (options.ErrorText != nullptr) *options.ErrorText = message;
}

// The resolution level to decode for a display size: the smallest picture that still
// covers it, as the JPEG reader's reduced decoding does.
int ChooseReduction(const Probe& probe, int levels, const TJpeg2000Options& options) {
  if (options.DisplayWidth < 1 || options.DisplayHeight < 1) return 0;
  int reduce = 0;
  for (int r = 1; r < levels; ++r) {
    const int64_t w = CeilDivPow2(probe.x1, r) - CeilDivPow2(probe.x0, r);
    const int64_t h = CeilDivPow2(probe.y1, r) - CeilDivPow2(probe.y0, r);
    if (w < options.DisplayWidth || h < options.DisplayHeight) break;
    reduce = r;
  }
  return reduce;
}

int64_t DecodedSamples(const Probe& probe, int reduce) {
  int64_t total = 0;
  for (const Probe::Step& c : probe.steps) {
    const int64_t w =
        CeilDivPow2(CeilDiv(probe.x1, c.dx), reduce) - CeilDivPow2(CeilDiv(probe.x0, c.dx), reduce);
    const int64_t h =
        CeilDivPow2(CeilDiv(probe.y1, c.dy), reduce) - CeilDivPow2(CeilDiv(probe.y0, c.dy), reduce);
    total += w * h;
  }
  return total;
}

void FillParams(TIOParams& params, const Probe& probe, const opj_image_t& image,
                const Choice& choice) {
  const TZEGlobalSettings& global = ZEGlobalSettings();
  params.SetImageCount(1);
  // Sides past the largest integer cannot be decoded anyway; they are reported as that.
  params.OriginalWidth = static_cast<int>(std::min<uint32_t>(probe.x1 - probe.x0, INT32_MAX));
  params.OriginalHeight = static_cast<int>(std::min<uint32_t>(probe.y1 - probe.y0, INT32_MAX));
  params.Width = params.OriginalWidth;
  params.Height = params.OriginalHeight;
  // Before decoding, a JP2 palette has not replaced its index component yet.
  const bool palette = probe.paletteColumns > 0 && image.numcomps < 3 && probe.kind == Kind::kJP2;
  params.BitsPerSample =
      palette ? probe.palettePrecision : static_cast<int>(image.comps[choice.index[0]].prec);
  params.SamplesPerPixel = palette ? (probe.paletteColumns >= 3 ? 3 : 1) : choice.count;
  params.SetDpiX(global.DefaultDPIX);
  params.SetDpiY(global.DefaultDPIY);
  params.FreeColorMap();
}

// The decoded image into the bitmap, row by row.
void Store(Session& s, const Probe& probe, int reduce, int width, int height, TZEBitmap& bitmap,
           TIOParams& params, TProgressRec& progress, const TJpeg2000Options& options) {
  const opj_image_t& image = *s.image;
  // A JP2 palette and channel definitions are applied now: choose again.
  Choice choice;
  if (!Choose(probe, image, choice))
    return Fail(progress, options, "the colour space is not supported");
  const uint32_t gridX0 = CeilDivPow2(probe.x0, reduce), gridY0 = CeilDivPow2(probe.y0, reduce);
  std::array<Plane, 3> planes;
  bool direct = true;
  for (int i = 0; i < choice.count; ++i) {
    const opj_image_comp_t& c = image.comps[choice.index[static_cast<size_t>(i)]];
    if (c.data == nullptr || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 ||
        c.prec > 32)
      return Fail(progress, options, "a component was not decoded");
    Plane& p = planes[static_cast<size_t>(i)];
    p.data = c.data;
    p.w = c.w;
    p.h = c.h;
    p.shift = 32 - static_cast<int>(c.prec);
    p.offset = c.sgnd != 0 ? uint32_t{1} << (c.prec - 1) : 0;
    if (c.dx != 1 || c.dy != 1 || c.w != static_cast<uint32_t>(width) ||
        c.h != static_cast<uint32_t>(height))
      direct = false;
  }
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = static_cast<int>(image.comps[choice.index[0]].prec);
  params.SamplesPerPixel = choice.count;

  if (options.Samples != nullptr) {
    if (!direct) return Fail(progress, options, "subsampled components are not supported here");
    TJpeg2000Samples& out = *options.Samples;
    const opj_image_comp_t& first = image.comps[choice.index[0]];
    out.Width = width;
    out.Height = height;
    out.Components = choice.count;
    out.Precision = static_cast<int>(first.prec);
    out.Signed = first.sgnd != 0;
    const size_t pixels = size_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
    out.Samples.resize(pixels * static_cast<size_t>(choice.count));
    for (int i = 0; i < choice.count; ++i) {
      const int32_t* src = planes[static_cast<size_t>(i)].data;
      int32_t* dst = out.Samples.data() + i;
      for (size_t p = 0; p < pixels; ++p) dst[p * static_cast<size_t>(choice.count)] = src[p];
    }
    return;
  }

  if (!direct) {
    // The sample whose area on the grid holds the pixel, within the component's samples.
    for (int i = 0; i < choice.count; ++i) {
      const opj_image_comp_t& c = image.comps[choice.index[static_cast<size_t>(i)]];
      Plane& p = planes[static_cast<size_t>(i)];
      const uint32_t first_x = CeilDivPow2(CeilDiv(probe.x0, c.dx), reduce);
      const uint32_t first_y = CeilDivPow2(CeilDiv(probe.y0, c.dy), reduce);
      p.column.resize(static_cast<size_t>(width));
      p.row.resize(static_cast<size_t>(height));
      for (int x = 0; x < width; ++x) {
        const int64_t at = int64_t{(gridX0 + static_cast<uint32_t>(x)) / c.dx} - first_x;
        p.column[static_cast<size_t>(x)] =
            static_cast<uint32_t>(std::clamp<int64_t>(at, 0, c.w - 1));
      }
      for (int y = 0; y < height; ++y) {
        const int64_t at = int64_t{(gridY0 + static_cast<uint32_t>(y)) / c.dy} - first_y;
        p.row[static_cast<size_t>(y)] = static_cast<uint32_t>(std::clamp<int64_t>(at, 0, c.h - 1));
      }
    }
  }

  TZEPixelFormat format = ze24RGB;
  const int precision = params.BitsPerSample;
  if (choice.family == Family::kGray) {
    if (precision == 1)
      format = ze1g;
    else if (bitmap.Location() == zeTBitmap)
      format = ze24RGB;
    else if (precision == 8)
      format = ze8g;
    else if (precision > 8)
      format = ze16g;
  }
  if (!bitmap.Allocate(width, height, format))
    return Fail(progress, options, "cannot allocate the bitmap");

  std::array<std::vector<int32_t>, 3> scratch;
  if (!direct)
    for (int i = 0; i < choice.count; ++i)
      scratch[static_cast<size_t>(i)].resize(static_cast<size_t>(width));
  progress.per1 = 100.0 / height;
  try {
    for (int y = 0; y < height && !IsAborting(progress); ++y) {
      uint8_t* dst = bitmap.ScanLine(y);
      if (dst == nullptr) return Fail(progress, options, "row unavailable");
      const int32_t* rows[3] = {};
      for (int i = 0; i < choice.count; ++i)
        rows[i] = RowOf(planes[static_cast<size_t>(i)], y, direct, scratch[static_cast<size_t>(i)]);
      StoreRow(dst, format, choice.family, choice.count, planes.data(), rows, width);
      if (!DoProgress(progress, y)) return;
    }
  } catch (...) {
    SetAborting(progress);  // from the progress handler or the bitmap's storage
  }
}

void Decode(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
            TProgressRec& progress, const TJpeg2000Options& options) {
  Probe probe;
  const char* message = nullptr;
  if (!ProbeStream(stream, probe, message)) return Fail(progress, options, message);

  int reduce = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Session s;
    if (!Open(s, stream, probe))
      return Fail(progress, options, s.error.empty() ? "cannot read the header" : s.error);
    Choice choice;
    if (!Choose(probe, *s.image, choice))
      return Fail(progress, options, "the colour space is not supported");
    FillParams(params, probe, *s.image, choice);
    if (paramsOnly) return;

    // A tile may have fewer levels than the main header says; OpenJPEG then refuses the
    // reduction, and the full picture is decoded instead.
    if (reduce < 0)
      reduce = ChooseReduction(
          probe, ResolutionLevels(s.codec.get(), static_cast<int>(probe.steps.size())), options);
    const int64_t wide = CeilDivPow2(probe.x1, reduce) - CeilDivPow2(probe.x0, reduce);
    const int64_t high = CeilDivPow2(probe.y1, reduce) - CeilDivPow2(probe.y0, reduce);
    if (wide * high > ZEMaxPixels || DecodedSamples(probe, reduce) > kMaxDecodedSamples)
      return Fail(progress, options, "the picture is larger than supported");
    if (reduce > 0 &&
        !opj_set_decoded_resolution_factor(s.codec.get(), static_cast<OPJ_UINT32>(reduce)))
      return Fail(progress, options, "cannot set the resolution level");
    if (!opj_decode(s.codec.get(), s.stream.get(), s.image.get())) {
      if (reduce > 0) {
        reduce = 0;
        continue;
      }
      return Fail(progress, options, s.error.empty() ? "decoding failed" : s.error);
    }
    Store(s, probe, reduce, static_cast<int>(wide), static_cast<int>(high), bitmap, params,
          progress, options);
    return;
  }
}

}  // namespace

void DecodeJpeg2000Stream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
                          TProgressRec& progress, const TJpeg2000Options& options) {
  Decode(stream, bitmap, params, paramsOnly, progress, options);
}

void ReadJP2Stream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  TJpeg2000Options options;
  if (params.JPEG_Scale == ioJPEG_AUTOCALC && params.Width > 0 && params.Height > 0) {
    options.DisplayWidth = params.Width;
    options.DisplayHeight = params.Height;
  }
  DecodeJpeg2000Stream(stream, bitmap, params, preview, progress, options);
}

void ReadJ2KStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  ReadJP2Stream(stream, bitmap, params, progress, preview);
}

}  // namespace zet
