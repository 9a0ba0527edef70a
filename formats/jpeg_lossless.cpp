#include "formats/jpeg_lossless.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zet {

namespace {

constexpr int kFastBits = 9;
constexpr int64_t kMaxSamples = int64_t{1} << 28;

struct Huffman {
  bool defined = false;
  std::array<uint16_t, 1 << kFastBits> fast{};  // length << 8 | value; 0 when longer
  std::array<int32_t, 18> maxCode{};            // largest code of each length, -1 for none
  std::array<int32_t, 17> valPtr{};
  std::array<uint8_t, 256> values{};
};

struct Component {
  int id = 0;
  int dc = 0;  // table selector of the current scan
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

  int Bits(int n) {
    Fill(n);
    const int v = static_cast<int>(acc_ >> (count_ - n) & ((1u << n) - 1));
    count_ -= n;
    return v;
  }
  int Peek(int n) {
    Fill(n);
    return static_cast<int>(acc_ >> (count_ - n) & ((1u << n) - 1));
  }
  void Skip(int n) { count_ -= n; }
  // Bits past the data that were supplied as zeros and taken.
  int64_t Overrun() const { return std::max<int64_t>(0, overrun_ - count_); }
  // Drops what is left of the current byte and steps over a restart marker.
  bool Restart() {
    count_ = 0;
    acc_ = 0;
    overrun_ = 0;
    marker_ = false;
    while (pos_ + 1 < size_ &&
           !(data_[pos_] == 0xFF && data_[pos_ + 1] >= 0xD0 && data_[pos_ + 1] <= 0xD7)) {
      if (data_[pos_] == 0xFF && data_[pos_ + 1] != 0 && data_[pos_ + 1] != 0xFF) return false;
      ++pos_;
    }
    if (pos_ + 1 >= size_) return false;
    pos_ += 2;
    return true;
  }
  size_t Position() const { return pos_; }

 private:
  // Tops the bit buffer up to at least 57 bits when it holds fewer than n, so that most
  // codes are read without touching the data.
  void Fill(int n) {
    if (count_ >= n) return;
    while (count_ <= 56) {
      if (!marker_ && pos_ < size_ && data_[pos_] != 0xFF) {
        acc_ = acc_ << 8 | data_[pos_++];
        count_ += 8;
        continue;
      }
      uint8_t b = 0;
      if (!marker_ && pos_ < size_) {
        const uint8_t next = pos_ + 1 < size_ ? data_[pos_ + 1] : 0xD9;
        if (next == 0x00) {
          b = 0xFF;
          pos_ += 2;
        } else if (next == 0xFF) {
          ++pos_;  // fill byte
          continue;
        } else {
          marker_ = true;  // a marker ends the coded data: zeros from here
          overrun_ += 8;
        }
      } else {
        overrun_ += 8;
      }
      acc_ = acc_ << 8 | b;
      count_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  uint64_t acc_ = 0;
  int count_ = 0;
  bool marker_ = false;
  int64_t overrun_ = 0;
};

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size, TLosslessJpegImage& image)
      : data_(data), size_(size), image_(image) {}
  bool Run(std::string& error);

 private:
  bool ReadFrame(size_t at, size_t length, std::string& error);
  bool ReadTables(size_t at, size_t length, std::string& error);
  bool ReadScan(size_t at, size_t length, size_t& end, std::string& error);
  int Decode(BitReader& bits, const Huffman& h) const;

  const uint8_t* data_;
  size_t size_;
  TLosslessJpegImage& image_;
  std::array<Huffman, 4> tables_{};
  std::vector<Component> components_;
  int restartInterval_ = 0;
  bool frame_ = false;
};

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
  const int64_t samples = int64_t{image_.Width} * image_.Height * image_.Components;
  // Every sample takes one bit of coded data at least.
  if (samples > kMaxSamples || samples > static_cast<int64_t>(size_) * 8 + 64)
    return error = "the frame is larger than its data could code", false;
  image_.Samples.assign(static_cast<size_t>(samples), 0);
  frame_ = true;
  return true;
}

bool Decoder::ReadTables(size_t at, size_t length, std::string& error) {
  size_t i = 0;
  while (i < length) {
    if (length - i < 17) return error = "short Huffman table", false;
    const uint8_t* p = data_ + at + i;
    const int cls = p[0] >> 4, id = p[0] & 15;
    if (cls != 0 || id > 3) return error = "bad Huffman table id", false;
    Huffman& h = tables_[static_cast<size_t>(id)];
    h = Huffman{};
    int total = 0;
    for (int l = 1; l <= 16; ++l) total += p[l];
    if (total > 256 || length - i < 17u + static_cast<unsigned>(total))
      return error = "bad Huffman table", false;
    std::memcpy(h.values.data(), p + 17, static_cast<size_t>(total));
    int code = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
      h.valPtr[l] = k - code;
      const int n = p[l];
      if (code + n > (1 << l)) return error = "bad Huffman table (codes overflow)", false;
      for (int j = 0; j < n; ++j, ++k, ++code) {
        if (h.values[k] > 16) return error = "bad Huffman table (category)", false;
        if (l <= kFastBits) {
          const int shift = kFastBits - l;
          for (int f = 0; f < (1 << shift); ++f)
            h.fast[static_cast<size_t>(code << shift | f)] =
                static_cast<uint16_t>(l << 8 | h.values[k]);
        }
      }
      h.maxCode[l] = n ? code - 1 : -1;
      code <<= 1;
    }
    h.maxCode[17] = INT32_MAX;
    h.defined = true;
    i += 17u + static_cast<unsigned>(total);
  }
  return true;
}

// A difference category, -1 for a code no table holds.
int Decoder::Decode(BitReader& bits, const Huffman& h) const {
  const uint16_t f = h.fast[static_cast<size_t>(bits.Peek(kFastBits))];
  if (f != 0) {
    bits.Skip(f >> 8);
    return f & 0xFF;
  }
  int code = 0;
  for (int l = 1; l <= 16; ++l) {
    code = code << 1 | bits.Bits(1);
    if (h.maxCode[l] >= 0 && code <= h.maxCode[l])
      return h.values[static_cast<size_t>(h.valPtr[l] + code)];
  }
  return -1;
}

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
  const int predictor = p[1 + 2 * ns];
  const int pt = p[3 + 2 * ns] & 15;
  if (predictor < 1 || predictor > 7) return error = "bad predictor", false;
  if (pt >= image_.Precision) return error = "bad point transform", false;

  const int W = image_.Width, H = image_.Height, nc = image_.Components;
  const int initial = 1 << (image_.Precision - pt - 1);
  uint16_t* out = image_.Samples.data();
  BitReader bits(data_, size_, at + length);
  int64_t untilRestart = restartInterval_;
  bool intervalStart = true;  // the first sample after a restart takes the initial prediction
  int firstLineRow = 0;       // rows of an interval's first line predict from the left
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (restartInterval_ > 0 && untilRestart == 0) {
        if (!bits.Restart()) return error = "restart marker missing", false;
        untilRestart = restartInterval_;
        intervalStart = true;
        firstLineRow = y;
      }
      for (int s = 0; s < ns; ++s) {
        const int c = index[static_cast<size_t>(s)];
        const size_t i = (static_cast<size_t>(y) * W + x) * nc + c;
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
              pred = ra;
              break;
            case 2:
              pred = rb;
              break;
            case 3:
              pred = rc;
              break;
            case 4:
              pred = ra + rb - rc;
              break;
            case 5:
              pred = ra + ((rb - rc) >> 1);
              break;
            case 6:
              pred = rb + ((ra - rc) >> 1);
              break;
            default:
              pred = (ra + rb) >> 1;
              break;
          }
        }
        const int category =
            Decode(bits, tables_[static_cast<size_t>(components_[static_cast<size_t>(c)].dc)]);
        if (category < 0) return error = "bad Huffman code", false;
        int diff = 0;
        if (category == 16) {
          diff = 32768;
        } else if (category > 0) {
          const int r = bits.Bits(category);
          diff = r < (1 << (category - 1)) ? r - (1 << category) + 1 : r;
        }
        out[i] = static_cast<uint16_t>(((pred + diff) & 0xFFFF) << pt);
      }
      intervalStart = false;
      if (restartInterval_ > 0) --untilRestart;
      if (bits.Overrun() > 64) return error = "the coded data ends early", false;
    }
  }
  end = bits.Position();
  return true;
}

bool Decoder::Run(std::string& error) {
  if (size_ < 4 || data_[0] != 0xFF || data_[1] != 0xD8) return error = "no start of image", false;
  size_t pos = 2;
  bool scanned = false;
  while (pos + 4 <= size_) {
    if (data_[pos] != 0xFF) {
      ++pos;  // garbage between segments
      continue;
    }
    const uint8_t marker = data_[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker >= 0xD0 && marker <= 0xD7) {
      pos += 2;
      continue;
    }
    const size_t length = static_cast<size_t>(data_[pos + 2] << 8 | data_[pos + 3]);
    if (length < 2 || pos + 2 + length > size_)
      return error = "a segment runs past the data", false;
    const size_t at = pos + 4, body = length - 2;
    pos += 2 + length;
    switch (marker) {
      case 0xC3:
        if (!ReadFrame(at, body, error)) return false;
        break;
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
        if (!ReadTables(at, body, error)) return false;
        break;
      case 0xDD:
        if (body < 2) return error = "short restart interval", false;
        restartInterval_ = data_[at] << 8 | data_[at + 1];
        break;
      case 0xDA: {
        size_t end = 0;
        if (!ReadScan(at, body, end, error)) return false;
        scanned = true;
        pos = end;
        break;
      }
      default:
        break;  // application data, comments
    }
  }
  if (!scanned) return error = "no scan", false;
  return true;
}

}  // namespace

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
