/*
 * Decodes a lossless (SOF3) Huffman-coded JPEG of 2 to 16 bits per sample whose components are not
 * subsampled. Run walks the marker segments in order. The frame header allocates the interleaved
 * sample buffer, and DHT and DRI segments set the tables and restart interval for the scans after
 * them. Each scan predicts every sample of its components from neighbours already decoded and adds
 * the coded difference, so several scans can each fill some components of the same buffer.
 * DecodeLosslessJpeg resets the image and clears the samples on failure.
 */
#include "formats/jpeg_lossless.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/jpeg_huffman.h"

namespace zet {

namespace {

using jpegcoding::BitReader;
using jpegcoding::Huffman;

// At most 2^28 samples in all components together.
constexpr int64_t kMaxSamples = int64_t{1} << 28;

// A frame component by its id; dc is set by each scan that names it.
struct Component {
  int id = 0;
  int dc = 0;  // table selector of the current scan
};

// The state of one decode. Tables and the restart interval set by earlier segments apply to the
// scans after them.
class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size, TLosslessJpegImage& image)
      : data_(data), size_(size), image_(image) {}
  bool Run(std::string& error);

 private:
  bool ReadFrame(size_t at, size_t length, std::string& error);
  bool ReadTables(size_t at, size_t length, std::string& error);
  bool ReadScan(size_t at, size_t length, size_t& end, std::string& error);

  const uint8_t* data_;
  size_t size_;
  TLosslessJpegImage& image_;
  std::array<Huffman, 8> tables_{};
  std::vector<Component> components_;
  int restartInterval_ = 0;
  bool frame_ = false;
};

// Reads the SOF3 header. Every component must have sampling factors 1x1 (the byte 0x11), and the
// whole buffer is sized and zeroed here, before any scan.
bool Decoder::ReadFrame(size_t at, size_t length, std::string& error) {
  if (frame_) return error = "more than one frame", false;
  if (length < 6) return error = "short frame header", false;
  const uint8_t* p = data_ + at;
  image_.Precision = p[0];
  image_.Height = p[1] << 8 | p[2];
  image_.Width = p[3] << 8 | p[4];
  image_.Components = p[5];
  if (image_.Precision < 2 || image_.Precision > 16) return error = "bad sample precision", false;
  if (image_.Width < 1 || image_.Height < 1) return error = "the frame has no size", false;
  if (image_.Components < 1 || image_.Components > 4 || length < 6 + 3u * image_.Components)
    return error = "bad component count", false;
  for (int c = 0; c < image_.Components; ++c) {
    if (p[7 + 3 * c] != 0x11) return error = "subsampled components are not supported", false;
    components_.push_back(Component{p[6 + 3 * c], 0});
  }
  // Checked before the allocation, so a large claimed size over little data fails without it.
  // Example: 1000 bytes of data allow at most 8064 samples.
  const int64_t samples = int64_t{image_.Width} * image_.Height * image_.Components;
  // Every sample takes one bit of coded data at least.
  if (samples > kMaxSamples || samples > static_cast<int64_t>(size_) * 8 + 64)
    return error = "the frame is larger than its data could code", false;
  image_.Samples.assign(static_cast<size_t>(samples), 0);
  frame_ = true;
  return true;
}

// Only class 0 tables are allowed, since a lossless stream has no AC tables.
bool Decoder::ReadTables(size_t at, size_t length, std::string& error) {
  return jpegcoding::ReadHuffmanTables(data_ + at, length, false, 16, tables_, error);
}

// The seven lossless predictors, taken from the left (ra), above (rb) and above-left (rc) samples.
// Example: ra 100, rb 120 and rc 90 give 130 for predictor 4, 115 for 5, 125 for 6 and 110 for 7.
template <int P>
inline int Predict(int ra, int rb, int rc) {
  if constexpr (P == 1) return ra;
  if constexpr (P == 2) return rb;
  if constexpr (P == 3) return rc;
  if constexpr (P == 4) return ra + rb - rc;
  if constexpr (P == 5) return ra + ((rb - rc) >> 1);
  if constexpr (P == 6) return rb + ((ra - rc) >> 1);
  return (ra + rb) >> 1;
}

// Samples x0 to x1 - 1 of a row of one component that has a row above and a sample to the
// left of x0. `step` is the distance between samples of the component.
template <int P>
bool Span(BitReader& bits, const Huffman& h, uint16_t* __restrict cur,
          const uint16_t* __restrict above, int x0, int x1, int step, int pt) {
  bool bad = false;
  int ra = cur[(x0 - 1) * step] >> pt;
  int rc = above[(x0 - 1) * step] >> pt;
  // ra and rc carry over from one sample to the next: after sample x, the new sample becomes ra
  // and the sample above it (rb) becomes rc.
  for (int x = x0; x < x1; ++x) {
    const int rb = above[x * step] >> pt;
    const int diff = bits.DecodeDiff(h, bad);
    // Sums wrap modulo 2^16 and are stored shifted up by the point transform, so the predictors
    // read them shifted back down. Example: a prediction of 65535 plus 1 stores 0.
    const auto s = static_cast<uint16_t>(((Predict<P>(ra, rb, rc) + diff) & 0xFFFF) << pt);
    cur[x * step] = s;
    ra = s >> pt;
    rc = rb;
  }
  // A bad code does not stop the span; the failure is reported once the span is done.
  return !bad;
}

using SpanFunction = bool (*)(BitReader&, const Huffman&, uint16_t*, const uint16_t*, int, int, int,
                              int);
// Indexed by predictor 1 to 7; entry 0 is never used, because ReadScan rejects predictor 0.
constexpr SpanFunction kSpans[8] = {nullptr, Span<1>, Span<2>, Span<3>,
                                    Span<4>, Span<5>, Span<6>, Span<7>};

// Reads an SOS header and binds each named component to its DC table. It then decodes the scan's
// samples row by row and leaves `end` where the reader stopped.
bool Decoder::ReadScan(size_t at, size_t length, size_t& end, std::string& error) {
  if (!frame_) return error = "scan before frame", false;
  const uint8_t* p = data_ + at;
  const int ns = p[0];
  if (ns < 1 || ns > image_.Components || length < 4u + 2u * ns)
    return error = "bad scan header", false;
  std::array<int, 4> index{};
  for (int s = 0; s < ns; ++s) {
    int found = -1;
    for (size_t c = 0; c < components_.size(); ++c)
      if (components_[c].id == p[1 + 2 * s]) found = static_cast<int>(c);
    if (found < 0) return error = "scan names an unknown component", false;
    index[static_cast<size_t>(s)] = found;
    components_[static_cast<size_t>(found)].dc = p[2 + 2 * s] >> 4;
    if (components_[static_cast<size_t>(found)].dc > 3 ||
        !tables_[static_cast<size_t>(components_[static_cast<size_t>(found)].dc)].defined)
      return error = "scan uses a missing Huffman table", false;
  }
  // In a lossless scan the spectral-start byte is the predictor, and the low nibble of the
  // successive-approximation byte is the point transform; the spectral-end byte is not read.
  const int predictor = p[1 + 2 * ns];
  const int pt = p[3 + 2 * ns] & 15;
  if (predictor < 1 || predictor > 7) return error = "bad predictor", false;
  if (pt >= image_.Precision) return error = "bad point transform", false;

  const int W = image_.Width, H = image_.Height, nc = image_.Components;
  // The prediction for the first sample of the scan or of a restart interval. Example: 12 bits
  // with pt 0 gives 2048; 16 bits with pt 2 gives 8192.
  const int initial = 1 << (image_.Precision - pt - 1);
  uint16_t* out = image_.Samples.data();
  BitReader bits(data_, size_, at + length);
  int64_t untilRestart = restartInterval_;
  bool intervalStart = true;  // the first sample after a restart takes the initial prediction
  int firstLineRow = 0;       // rows of an interval's first line predict from the left
  // One pixel (all components of the scan) the general way.
  auto pixel = [&](int y, int x) {
    for (int s = 0; s < ns; ++s) {
      const int c = index[static_cast<size_t>(s)];
      const size_t i = (static_cast<size_t>(y) * W + x) * nc + c;
      // The first pixel of an interval takes `initial`, and the rest of the interval's first row
      // takes the left sample. The first column of later rows takes the sample above, and all
      // other samples use the predictor. Neighbours are of the same component, nc apart.
      int pred;
      if (intervalStart) {
        pred = initial;
      } else if (y == firstLineRow) {
        pred = out[i - nc] >> pt;
      } else if (x == 0) {
        pred = out[i - static_cast<size_t>(W) * nc] >> pt;
      } else {
        const int ra = out[i - nc] >> pt, rb = out[i - static_cast<size_t>(W) * nc] >> pt,
                  rc = out[i - static_cast<size_t>(W) * nc - nc] >> pt;
        switch (predictor) {
          case 1:
            pred = Predict<1>(ra, rb, rc);
            break;
          case 2:
            pred = Predict<2>(ra, rb, rc);
            break;
          case 3:
            pred = Predict<3>(ra, rb, rc);
            break;
          case 4:
            pred = Predict<4>(ra, rb, rc);
            break;
          case 5:
            pred = Predict<5>(ra, rb, rc);
            break;
          case 6:
            pred = Predict<6>(ra, rb, rc);
            break;
          default:
            pred = Predict<7>(ra, rb, rc);
            break;
        }
      }
      bool bad = false;
      const int diff = bits.DecodeDiff(
          tables_[static_cast<size_t>(components_[static_cast<size_t>(c)].dc)], bad);
      if (bad) return false;
      out[i] = static_cast<uint16_t>(((pred + diff) & 0xFFFF) << pt);
    }
    // Cleared only after all components of the pixel, so each of them takes `initial`.
    intervalStart = false;
    // Restart intervals count pixels, since each pixel is one MCU in a lossless scan.
    if (restartInterval_ > 0) --untilRestart;
    return true;
  };
  // One component per scan runs along the rows in spans between restarts.
  const bool spans = ns == 1;
  // Only the span path uses this, and it runs only when the scan has one component.
  const int c0 = index[0];
  const Huffman& table0 = tables_[static_cast<size_t>(components_[static_cast<size_t>(c0)].dc)];
  for (int y = 0; y < H; ++y) {
    int x = 0;
    while (x < W) {
      // Markers are stepped over before the pixel that starts a new interval; firstLineRow makes
      // the rest of that row predict from the left.
      if (restartInterval_ > 0 && untilRestart == 0) {
        if (!bits.Restart()) return error = "restart marker missing", false;
        untilRestart = restartInterval_;
        intervalStart = true;
        firstLineRow = y;
      }
      // The span path covers samples with both a left and an above neighbour outside an interval's
      // first row. It runs to the row's end or to the next restart, whichever comes first.
      // Example: with x 1, W 640 and 100 pixels until the restart, the span ends at 101.
      if (spans && x > 0 && y != firstLineRow && !intervalStart) {
        int end = W;
        if (restartInterval_ > 0) end = static_cast<int>(std::min<int64_t>(W, x + untilRestart));
        uint16_t* row = out + static_cast<size_t>(y) * W * nc + c0;
        if (!kSpans[predictor](bits, table0, row, row - static_cast<size_t>(W) * nc, x, end, nc,
                               pt))
          return error = "bad Huffman code", false;
        if (restartInterval_ > 0) untilRestart -= end - x;
        x = end;
        continue;
      }
      if (!pixel(y, x)) return error = "bad Huffman code", false;
      ++x;
    }
    // Checked per row: more than 64 bits of zeros taken past the data means the scan ran out.
    if (bits.Overrun() > 64) return error = "the coded data ends early", false;
  }
  end = bits.Position();
  return true;
}

// Only SOF3 is accepted as a frame. DQT and segments not listed fall through to the default case
// and are skipped.
bool Decoder::Run(std::string& error) {
  bool scanned = false;
  const bool walked = jpegcoding::WalkSegments(
      data_, size_, error, [&](uint8_t marker, size_t at, size_t body, size_t& next) {
        switch (marker) {
          case 0xC3:
            return ReadFrame(at, body, error);
          case 0xC0:
          case 0xC1:
          case 0xC2:
          case 0xC5:
          case 0xC6:
          case 0xC7:
          case 0xC9:
          case 0xCA:
          case 0xCB:
          case 0xCD:
          case 0xCE:
          case 0xCF:
          case 0xF7:
            return error = "not a lossless Huffman-coded JPEG", false;
          case 0xC4:
            return ReadTables(at, body, error);
          case 0xDD:
            if (body < 2) return error = "short restart interval", false;
            restartInterval_ = data_[at] << 8 | data_[at + 1];
            return true;
          case 0xDA:
            if (!ReadScan(at, body, next, error)) return false;
            scanned = true;
            return true;
          default:
            return true;  // application data, comments
        }
      });
  if (!walked) return false;
  if (!scanned) return error = "no scan", false;
  return true;
}

}  // namespace

// On failure the samples are emptied, while the frame fields read so far stay in the image.
bool DecodeLosslessJpeg(const uint8_t* data, size_t size, TLosslessJpegImage& image,
                        std::string* error) {
  image = TLosslessJpegImage{};
  std::string message;
  Decoder decoder(data, size, image);
  if (decoder.Run(message)) return true;
  if (error) *error = message;
  image.Samples.clear();
  return false;
}

}  // namespace zet
