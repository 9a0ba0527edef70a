/*
 * Decodes a sequential Huffman-coded DCT JPEG into 8- or 12-bit samples. Run walks the marker
 * segments once. Frame, table, quantisation and restart-interval segments fill the decoder's
 * state, so the tables a scan names must come before it. Each scan decodes its blocks straight
 * into per-component planes laid out in whole MCUs. After the last segment, Output crops every
 * plane to the frame size and interleaves the components into the image, repeating subsampled
 * ones. DecodeDctJpeg resets the image first and empties its samples on any failure.
 */
#include "formats/jpeg_dct.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "formats/jpeg_huffman.h"

namespace zet {

namespace {

using jpegcoding::BitReader;
using jpegcoding::Huffman;

// At most 2^28 (268,435,456) samples, or coefficients of whole blocks, per frame; this caps the
// memory the planes and the output take.
constexpr int64_t kMaxSamples = int64_t{1} << 28;

// Coefficient k of the coded order at its place in the block.
constexpr std::array<uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// One frame component. h, v and tq come from the frame header; dc, ac and pred are set again by
// each scan that names it.
struct Component {
  int id = 0;
  int h = 1, v = 1;  // sampling factors
  int tq = 0;        // quantisation table
  // Huffman table selectors of the current scan: dc indexes tables_ 0 to 3, and ac indexes 4 to 7
  // once 4 is added.
  int dc = 0, ac = 0;
  int pred = 0;                  // DC prediction
  int blocksW = 0, blocksH = 0;  // blocks per row and column of the plane (whole MCUs)
  int codedW = 0, codedH = 0;    // blocks a scan of this component alone codes
  std::vector<uint16_t> plane;   // blocksW * 8 samples per row
};

// The inverse DCT's cosines: kCos[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16).
struct CosTable {
  std::array<std::array<float, 8>, 8> c{};
  CosTable() {
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u)
        c[x][u] = static_cast<float>((u == 0 ? std::sqrt(0.5) : 1.0) / 2 *
                                     std::cos((2 * x + 1) * u * M_PI / 16));
  }
};
// Built on first use; a function-local static is initialised only once, even with several threads.
const CosTable& Cosines() {
  static const CosTable table;
  return table;
}

// Holds the state of one decode, shared by the segment handlers in stream order. A second Run on
// the same decoder fails at the frame header, since frame_ stays set.
class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size, TDctJpegImage& image)
      : data_(data), size_(size), image_(image) {}
  bool Run(std::string& error);

 private:
  bool ReadFrame(size_t at, size_t length, std::string& error);
  bool ReadQuantisation(size_t at, size_t length, std::string& error);
  bool ReadScan(size_t at, size_t length, size_t& end, std::string& error);
  bool Block(BitReader& bits, Component& c, int bx, int by);
  void Output();

  const uint8_t* data_;
  size_t size_;
  TDctJpegImage& image_;
  // DC tables sit at 0 to 3 and AC tables at 4 to 7, as ReadHuffmanTables fills them; a later DHT
  // replaces a table for the scans after it.
  std::array<Huffman, 8> tables_{};
  // Quantisation tables in natural row-major order, indexed by a component's tq.
  std::array<std::array<uint16_t, 64>, 4> quant_{};
  std::array<bool, 4> quantDefined_{};
  std::vector<Component> components_;
  // The largest sampling factors and the MCU grid of an interleaved scan.
  int hMax_ = 1, vMax_ = 1, mcusX_ = 0, mcusY_ = 0;
  // MCUs between restart markers; 0 turns restarts off.
  int restartInterval_ = 0;
  bool frame_ = false;
};

// Reads SOF0 or SOF1: precision, size, components and their sampling factors. It then sizes every
// plane to whole MCUs and allocates it zeroed.
bool Decoder::ReadFrame(size_t at, size_t length, std::string& error) {
  if (frame_) return error = "more than one frame", false;
  if (length < 6) return error = "short frame header", false;
  const uint8_t* p = data_ + at;
  image_.Precision = p[0];
  image_.Height = p[1] << 8 | p[2];
  image_.Width = p[3] << 8 | p[4];
  image_.Components = p[5];
  if (image_.Precision != 8 && image_.Precision != 12) return error = "bad sample precision", false;
  // A height of 0, whose size a DNL segment would give later, is refused.
  if (image_.Width < 1 || image_.Height < 1) return error = "the frame has no size", false;
  if (image_.Components < 1 || image_.Components > 4 || length < 6 + 3u * image_.Components)
    return error = "bad component count", false;
  for (int i = 0; i < image_.Components; ++i) {
    Component c;
    c.id = p[6 + 3 * i];
    c.h = p[7 + 3 * i] >> 4;
    c.v = p[7 + 3 * i] & 15;
    c.tq = p[8 + 3 * i];
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3)
      return error = "bad component parameters", false;
    hMax_ = std::max(hMax_, c.h);
    vMax_ = std::max(vMax_, c.v);
    components_.push_back(c);
  }
  // Example: width 100 with hMax 2 gives (100 + 15) / 16 = 7 MCU columns.
  mcusX_ = (image_.Width + 8 * hMax_ - 1) / (8 * hMax_);
  mcusY_ = (image_.Height + 8 * vMax_ - 1) / (8 * vMax_);
  int64_t blocks = 0;
  for (Component& c : components_) {
    c.blocksW = mcusX_ * c.h;
    c.blocksH = mcusY_ * c.v;
    // The component's own size in samples, rounded up. Example: width 100, hMax 2 and h 1 give 50,
    // so codedW is 7; h 2 gives 100, so codedW is 13 against a blocksW of 14.
    const int w = (image_.Width * c.h + hMax_ - 1) / hMax_;
    const int h = (image_.Height * c.v + vMax_ - 1) / vMax_;
    c.codedW = (w + 7) / 8;
    c.codedH = (h + 7) / 8;
    blocks += int64_t{c.blocksW} * c.blocksH;
  }
  // These limits are checked before any plane is allocated, so a header that claims a huge frame
  // over a few bytes of data fails without the allocation.
  const int64_t samples = int64_t{image_.Width} * image_.Height * image_.Components;
  // Every block takes two bits of coded data at least (its DC and end-of-block codes).
  if (samples > kMaxSamples || blocks * 64 > kMaxSamples ||
      blocks > static_cast<int64_t>(size_) * 4 + 64)
    return error = "the frame is larger than its data could code", false;
  for (Component& c : components_)
    c.plane.assign(static_cast<size_t>(c.blocksW) * c.blocksH * 64, 0);
  frame_ = true;
  return true;
}

// A DQT body may hold several tables. Each has one byte of precision (high nibble: 0 for 8-bit
// entries, 1 for 16-bit) and id, then 64 entries in zigzag order, which kZigzag stores here in
// natural order.
bool Decoder::ReadQuantisation(size_t at, size_t length, std::string& error) {
  size_t i = 0;
  while (i < length) {
    const int wide = data_[at + i] >> 4, id = data_[at + i] & 15;
    const size_t bytes = wide ? 128 : 64;
    // The length - i test catches a table cut short by the segment's end without reading past it;
    // an id seen twice keeps the later values.
    if (wide > 1 || id > 3 || length - i < 1 + bytes)
      return error = "bad quantisation table", false;
    const uint8_t* q = data_ + at + i + 1;
    for (int k = 0; k < 64; ++k)
      quant_[static_cast<size_t>(id)][kZigzag[static_cast<size_t>(k)]] =
          static_cast<uint16_t>(wide ? q[2 * k] << 8 | q[2 * k + 1] : q[k]);
    quantDefined_[static_cast<size_t>(id)] = true;
    i += 1 + bytes;
  }
  return true;
}

// One block: its coefficients, dequantised, through the inverse DCT into the plane.
bool Decoder::Block(BitReader& bits, Component& c, int bx, int by) {
  bool bad = false;
  std::array<float, 64> coef{};
  const std::array<uint16_t, 64>& q = quant_[static_cast<size_t>(c.tq)];
  // DC is coded as a difference from this component's previous DC in the scan; pred keeps the
  // running value.
  c.pred += bits.DecodeDiff(tables_[static_cast<size_t>(c.dc)], bad);
  if (bad) return false;
  coef[0] = static_cast<float>(c.pred) * q[0];
  const Huffman& ac = tables_[static_cast<size_t>(4 + c.ac)];
  // k counts coefficients in zigzag order. Each AC symbol is a run of zeros (high nibble) and the
  // bit size of the next non-zero value (low nibble). Example: 0x32 skips three zeros, then reads
  // a 2-bit value.
  for (int k = 1; k < 64;) {
    const int rs = bits.Decode(ac);
    if (rs < 0) return false;
    const int run = rs >> 4, size = rs & 15;
    // Size 0 is either ZRL (run 15, sixteen zeros) or end of block; a ZRL that passes 63 ends the
    // loop.
    if (size == 0) {
      if (run != 15) break;  // end of block
      k += 16;
      continue;
    }
    k += run;
    // A run that steps past the last coefficient is a coding error.
    if (k > 63) return false;
    const int at = kZigzag[static_cast<size_t>(k)];
    coef[static_cast<size_t>(at)] =
        static_cast<float>(bits.Extend(size)) * q[static_cast<size_t>(at)];
    ++k;
  }
  // Rows, then columns.
  const auto& cs = Cosines().c;
  // tmp[v][x] holds row v transformed along u. A row whose coefficients are all 0 transforms to 0,
  // so it is filled without the sums.
  std::array<float, 64> tmp;
  int rows = 0;  // rows below this one are all zero
  for (int v = 0; v < 8; ++v) {
    const float* in = coef.data() + v * 8;
    bool zero = true;
    for (int u = 0; u < 8; ++u) zero = zero && in[u] == 0;
    if (zero) {
      std::fill_n(tmp.data() + v * 8, 8, 0.0f);
      continue;
    }
    rows = v + 1;
    for (int x = 0; x < 8; ++x) {
      float s = 0;
      for (int u = 0; u < 8; ++u) s += cs[x][u] * in[u];
      tmp[static_cast<size_t>(v * 8 + x)] = s;
    }
  }
  // Samples are level-shifted by half the range (128 at 8 bits, 2048 at 12) and clamped to 0..255
  // or 0..4095.
  const int top = (1 << image_.Precision) - 1;
  const float shift = static_cast<float>(1 << (image_.Precision - 1));
  const size_t stride = static_cast<size_t>(c.blocksW) * 8;
  uint16_t* dst =
      c.plane.data() + static_cast<size_t>(by) * 8 * stride + static_cast<size_t>(bx) * 8;
  // Column pass: each output sample sums only the first `rows` rows of tmp, because the rest are
  // zero.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      float s = shift;
      for (int v = 0; v < rows; ++v) s += cs[y][v] * tmp[static_cast<size_t>(v * 8 + x)];
      // Rounds to the nearest integer, halves up: 127.5 becomes 128 and -0.5 becomes 0.
      const int value = static_cast<int>(std::floor(s + 0.5f));
      dst[static_cast<size_t>(y) * stride + x] = static_cast<uint16_t>(std::clamp(value, 0, top));
    }
  return true;
}

// Reads an SOS header and binds each named component to its tables. It then decodes the
// entropy-coded data that follows in MCU order and leaves `end` where the reader stopped, so the
// segment walk resumes there.
bool Decoder::ReadScan(size_t at, size_t length, size_t& end, std::string& error) {
  if (!frame_) return error = "scan before frame", false;
  const uint8_t* p = data_ + at;
  const int ns = p[0];
  if (ns < 1 || ns > 4 || length < 4u + 2u * ns) return error = "bad scan header", false;
  std::vector<Component*> scan;
  int blocksPerMcu = 0;
  for (int s = 0; s < ns; ++s) {
    Component* found = nullptr;
    for (Component& c : components_)
      if (c.id == p[1 + 2 * s]) found = &c;
    if (found == nullptr) return error = "scan names an unknown component", false;
    found->dc = p[2 + 2 * s] >> 4;
    found->ac = p[2 + 2 * s] & 15;
    // Each scan starts DC prediction again at 0.
    found->pred = 0;
    if (found->dc > 3 || found->ac > 3 || !tables_[static_cast<size_t>(found->dc)].defined ||
        !tables_[static_cast<size_t>(4 + found->ac)].defined)
      return error = "scan uses a missing Huffman table", false;
    if (!quantDefined_[static_cast<size_t>(found->tq)])
      return error = "scan uses a missing quantisation table", false;
    scan.push_back(found);
    blocksPerMcu += found->h * found->v;
  }
  // A sequential scan codes every coefficient: its spectral selection and approximation
  // fields say nothing, and some encoders leave them wrong.
  if (ns > 1 && blocksPerMcu > 10) return error = "too many blocks in an MCU", false;

  // The coded data starts right after the scan header.
  BitReader bits(data_, size_, at + length);
  const bool single = ns == 1;
  // A single-component scan is not interleaved: it has one block per MCU and covers the
  // component's own coded blocks, not the padded MCU grid.
  const int mcusX = single ? scan[0]->codedW : mcusX_;
  const int mcusY = single ? scan[0]->codedH : mcusY_;
  int untilRestart = restartInterval_;
  for (int my = 0; my < mcusY; ++my) {
    for (int mx = 0; mx < mcusX; ++mx) {
      // The restart check comes before an MCU, so no marker is expected after the last MCU.
      if (restartInterval_ > 0 && untilRestart == 0) {
        if (!bits.Restart()) return error = "restart marker missing", false;
        untilRestart = restartInterval_;
        for (Component* c : scan) c->pred = 0;
      }
      for (Component* c : scan) {
        // An interleaved MCU holds v rows of h blocks per component, in scan order; each goes to
        // block (mx * h + bx, my * v + by) of its plane.
        const int n = single ? 1 : c->v, m = single ? 1 : c->h;
        for (int by = 0; by < n; ++by)
          for (int bx = 0; bx < m; ++bx)
            if (!Block(bits, *c, mx * m + bx, my * n + by))
              return error = "bad Huffman code", false;
      }
      if (restartInterval_ > 0) --untilRestart;
    }
    // The reader supplies zeros past the data. If more than 64 such bits have been taken after an
    // MCU row, the scan ran out.
    if (bits.Overrun() > 64) return error = "the coded data ends early", false;
  }
  end = bits.Position();
  return true;
}

// Crops each plane to Width x Height and upsamples by repetition: sample x of a component reads
// plane column x * h / hMax, and row y reads plane row y * v / vMax. Example: with h 1 and hMax 2,
// x 4 and x 5 both read column 2.
void Decoder::Output() {
  const int W = image_.Width, H = image_.Height, nc = image_.Components;
  image_.Samples.resize(static_cast<size_t>(W) * H * nc);
  for (int i = 0; i < nc; ++i) {
    const Component& c = components_[static_cast<size_t>(i)];
    const size_t stride = static_cast<size_t>(c.blocksW) * 8;
    std::vector<size_t> column(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x)
      column[static_cast<size_t>(x)] = static_cast<size_t>(x) * c.h / hMax_;
    for (int y = 0; y < H; ++y) {
      const uint16_t* src = c.plane.data() + static_cast<size_t>(y) * c.v / vMax_ * stride;
      uint16_t* dst = image_.Samples.data() + static_cast<size_t>(y) * W * nc + i;
      for (int x = 0; x < W; ++x)
        dst[static_cast<size_t>(x) * nc] = src[column[static_cast<size_t>(x)]];
    }
  }
}

// Handles the segments in stream order. The walk stops at EOI or at the first handler that fails,
// and the image is assembled only when at least one scan decoded.
bool Decoder::Run(std::string& error) {
  bool scanned = false;
  const bool walked = jpegcoding::WalkSegments(
      data_, size_, error, [&](uint8_t marker, size_t at, size_t body, size_t& next) {
        switch (marker) {
          // SOF0 and SOF1, the sequential Huffman-coded frames, are the only frames read.
          case 0xC0:
          case 0xC1:
            return ReadFrame(at, body, error);
          case 0xC2:
          case 0xC6:
          case 0xCA:
          case 0xCE:
            return error = "progressive JPEG is not supported at 12 bits", false;
          case 0xC3:
          case 0xC5:
          case 0xC7:
          case 0xC9:
          case 0xCB:
          case 0xCD:
          case 0xCF:
          case 0xF7:
            return error = "not a sequential Huffman-coded JPEG", false;
          case 0xC4:
            return jpegcoding::ReadHuffmanTables(data_ + at, body, true, 16, tables_, error);
          case 0xDB:
            return ReadQuantisation(at, body, error);
          case 0xDD:
            if (body < 2) return error = "short restart interval", false;
            restartInterval_ = data_[at] << 8 | data_[at + 1];
            return true;
          case 0xDA:
            // next is set to where the coded data ended, so the walk goes on from there.
            if (!ReadScan(at, body, next, error)) return false;
            scanned = true;
            return true;
          default:
            return true;  // application data, comments
        }
      });
  if (!walked) return false;
  if (!scanned) return error = "no scan", false;
  Output();
  return true;
}

}  // namespace

// Walks the segments up to the first frame header and returns its first byte. DHT, JPG and DAC
// share the SOF marker range and are skipped. The walk stops at the first scan, so a frame after a
// scan is not seen, and the walk's error text is dropped.
int JpegFramePrecision(const uint8_t* data, size_t size) {
  int precision = 0;
  std::string error;
  jpegcoding::WalkSegments(data, size, error, [&](uint8_t marker, size_t at, size_t body, size_t&) {
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) return marker != 0xDA;  // stop at the first scan
    if (body >= 1) precision = data[at];
    return false;
  });
  return precision;
}

// Resets the image so no earlier result survives. On failure the samples are emptied, while the
// header fields read so far stay.
bool DecodeDctJpeg(const uint8_t* data, size_t size, TDctJpegImage& image, std::string* error) {
  image = TDctJpegImage{};
  std::string message;
  Decoder decoder(data, size, image);
  if (decoder.Run(message)) return true;
  if (error) *error = message;
  image.Samples.clear();
  return false;
}

}  // namespace zet
