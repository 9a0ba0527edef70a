// The in-memory picture every reader fills and the view draws, and the transparency
// mask readers hand back to the loader.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zet {

class TIOParams;
class TZEICC;

enum TZEPixelFormat : int {
  zenull,    // no picture
  ze1g,      // 1 bit, leftmost pixel in the most significant bit; 0 black, 1 white
  ze8p,      // palette index
  ze8g,      // gray 0..255
  ze16g,     // gray, little-endian 16-bit word
  ze24RGB,   // TRGB: blue, green, red
  ze32f,     // gray as float, 0.0 black .. 1.0 white
  zeCMYK,    // TCMYK, inverted: 255 = no ink
  ze48RGB,   // TRGB48: red, green, blue words
  zeCIELab,  // TCIELab
  ze32RGB,   // TRGBA: blue, green, red, alpha
};

constexpr int ZEPixelFormatCount = 11;
// Bits per pixel and channels per pixel, indexed by TZEPixelFormat.
inline constexpr std::array<int, ZEPixelFormatCount> ZEBitsPerPixel = {0,  1,  8,  8,  16, 24,
                                                                       32, 32, 48, 24, 32};
inline constexpr std::array<int, ZEPixelFormatCount> ZEChannelsPerPixel = {0, 1, 1, 1, 1, 3,
                                                                           1, 4, 3, 3, 4};

#pragma pack(push, 1)
struct TRGB {
  uint8_t b, g, r;
  bool operator==(const TRGB&) const = default;
};
struct TRGBA {
  uint8_t b, g, r, a;
  bool operator==(const TRGBA&) const = default;
};
struct TRGB48 {
  uint16_t r, g, b;
  bool operator==(const TRGB48&) const = default;
};
struct TCMYK {
  uint8_t c, m, y, k;
  bool operator==(const TCMYK&) const = default;
};
struct TCIELab {
  uint8_t l;
  int8_t a, b;
  bool operator==(const TCIELab&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 &&
              sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

constexpr TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

enum TZEBitmapOrigin { zeboBOTTOMLEFT, zeboTOPLEFT };
enum TZELocation { zeMemory, zeFile, zeTBitmap };
enum TZEMemoryAllocator { zemaVCL, zemaSystem, zemaAuto };
enum TZEDitherMethod { zeOrdered, zeThreshold, zeDithering };

// Releases storage taken with malloc: big blocks come from malloc so that a failure is a
// null pointer to handle, never an exception.
struct ZEMallocFree {
  void operator()(void* p) const noexcept { std::free(p); }
};

// Transparency mask of 1 or 8 bits per pixel. Rows are padded to 32 bits and stored
// bottom row first; row 0 is the top of the picture.
class TZEMask {
 public:
  // Any depth other than 1 is taken as 8.
  void AllocateBits(int width, int height, int bitsPerPixel);
  // Also sets the bounding box to the whole mask (non-zero value) or empties it.
  void Fill(uint8_t value);
  // Null for rows outside the mask, and (const form) before the storage is taken.
  uint8_t* GetScanLine(int row);
  const uint8_t* GetScanLine(int row) const;
  void SetPixel(int x, int y, uint8_t value);
  uint8_t GetPixel(int x, int y) const;
  void SyncFull();

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bitsPerPixel_; }
  int64_t Rowlen() const { return rowlen_; }
  // Bounding box of the non-zero pixels; empty while X1 holds the largest integer.
  int X1() const { return x1_; }
  int Y1() const { return y1_; }
  int X2() const { return x2_; }
  int Y2() const { return y2_; }
  bool Full() const { return full_; }
  void SetFull(bool full) { full_ = full; }

 private:
  bool EnsureStorage();

  int width_ = 0, height_ = 0, bitsPerPixel_ = 8;
  int64_t rowlen_ = 0;
  int x1_ = INT32_MAX, y1_ = INT32_MAX, x2_ = 0, y2_ = 0;
  bool full_ = false;
  std::unique_ptr<uint8_t[], ZEMallocFree> bits_;  // taken on first use, zeroed
};

// The operations every bitmap offers, in their historical slot order.
class TZEBaseBitmap {
 public:
  virtual ~TZEBaseBitmap() = default;
  virtual uint8_t* GetScanLine(int row) = 0;
  virtual int GetBitCount() const = 0;
  virtual int GetHeight() const = 0;
  virtual int GetWidth() const = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
  virtual TZEPixelFormat GetPixelFormat() const = 0;
  virtual int64_t GetRowLen() const = 0;
  virtual TRGB* GetPaletteBuffer() = 0;
  virtual TRGB GetPalette(int index) const = 0;
  virtual void SetPalette(int index, TRGB colour) = 0;
  virtual int GetPaletteLength() const = 0;
  virtual int GetPaletteUsed() const = 0;
  virtual void SetPaletteUsed(int used) = 0;
  virtual bool Allocate(int width, int height, TZEPixelFormat format) = 0;
  virtual bool Allocate(int width, int height, uint8_t alpha, TRGB fill) = 0;
  virtual void Assign(const TZEBaseBitmap& source) = 0;
  virtual void AssignImage(const TZEBaseBitmap& source) = 0;
  virtual void CopyPaletteTo(TZEBaseBitmap& destination) const = 0;
};

class TZEBitmap : public TZEBaseBitmap {
 public:
  TZEBitmap();
  ~TZEBitmap() override;
  TZEBitmap(const TZEBitmap&) = delete;
  TZEBitmap& operator=(const TZEBitmap&) = delete;

  // ---- base operations
  uint8_t* GetScanLine(int row) override;
  int GetBitCount() const override { return bitCount_; }
  int GetHeight() const override { return height_; }
  int GetWidth() const override { return width_; }
  void SetWidth(int width) override;    // reallocates with the new width
  void SetHeight(int height) override;  // reallocates with the new height
  TZEPixelFormat GetPixelFormat() const override { return pixelFormat_; }
  int64_t GetRowLen() const override { return rowlen_; }
  TRGB* GetPaletteBuffer() override { return palette_.empty() ? nullptr : palette_.data(); }
  TRGB GetPalette(int index) const override;
  void SetPalette(int index, TRGB colour) override;  // indices outside the palette are ignored
  int GetPaletteLength() const override { return static_cast<int>(palette_.size()); }
  int GetPaletteUsed() const override { return paletteUsed_; }
  void SetPaletteUsed(int used) override { paletteUsed_ = used; }
  // Keeps the old pixels when size and format are unchanged and no full reallocation is
  // pending; otherwise frees storage and alpha channel. Never clears pixels.
  bool Allocate(int width, int height, TZEPixelFormat format) override;
  // ze24RGB filled with `fill`; an alpha channel filled with `alpha` when it is below 255.
  bool Allocate(int width, int height, uint8_t alpha, TRGB fill) override;
  void Assign(const TZEBaseBitmap& source) override;       // pixels, palette, alpha, settings
  void AssignImage(const TZEBaseBitmap& source) override;  // pixels and palette
  void CopyPaletteTo(TZEBaseBitmap& destination) const override;

  // ---- convenience names
  int Width() const { return width_; }
  int Height() const { return height_; }
  TZEPixelFormat PixelFormat() const { return pixelFormat_; }
  int BitCount() const { return bitCount_; }
  int ChannelCount() const { return channelCount_; }
  int64_t Rowlen() const { return rowlen_; }
  bool IsEmpty() const { return pixelFormat_ == zenull || width_ == 0 || height_ == 0; }
  // Row `row` (0 = top), null outside the picture. With file storage only the last row
  // asked for stays valid. Contiguous memory is answered here without a call.
  uint8_t* ScanLine(int row) {
    if (memStart_ != nullptr && static_cast<unsigned>(row) < static_cast<unsigned>(height_)) {
      const int64_t stored = origin_ == zeboTOPLEFT ? row : height_ - 1 - row;
      return memStart_ + stored * rowlen_;
    }
    return GetScanLine(row);
  }
  // Converts the pixels in place; setting the current format does nothing. When the
  // converted picture cannot be stored the bitmap is left as it was.
  void SetPixelFormat(TZEPixelFormat format);
  // Takes over the size, format, pixels, palette and row layout (origin, alignment) of
  // `other` (a picture built beside this one, for example turned), without copying;
  // `other` is left empty. The alpha channel is freed.
  void TakeOverPixels(TZEBitmap& other);
  void FreeImage();
  bool IsVirtual() const { return location_ == zeFile && storage_ != nullptr; }
  // Address of pixel `col` of row `row`, `width` pixels long.
  uint8_t* GetSegment(int row, int col, int width);
  uint8_t* GetRow(int row) { return GetScanLine(row); }
  // With file storage, writes the row back when it is the one held.
  void FreeRow(int row);

  // ---- storage settings
  int BitAlignment() const { return bitAlignment_; }
  void SetBitAlignment(int bits) { bitAlignment_ = bits; }
  TZEBitmapOrigin Origin() const { return origin_; }
  void SetOrigin(TZEBitmapOrigin origin) { origin_ = origin; }
  TZELocation Location() const { return location_; }
  void SetLocation(TZELocation location) { location_ = location; }
  TZEMemoryAllocator MemoryAllocator() const { return memoryAllocator_; }
  void SetMemoryAllocator(TZEMemoryAllocator a) { memoryAllocator_ = a; }
  int64_t MinFileSize() const { return minFileSize_; }
  void SetMinFileSize(int64_t size) { minFileSize_ = size; }
  int FragmentsCount() const;  // 0 unless rows live in fragments
  // Path of the temporary file while rows live in one, else empty.
  const std::string& TempFileName() const;

  // ---- typed pixel access (x, y with y = 0 the top row); reads outside the picture give
  // zero, writes there are ignored
  bool Pixels_ze1g(int x, int y);
  void SetPixels_ze1g(int x, int y, bool white);
  uint8_t Pixels_ze8(int x, int y);
  void SetPixels_ze8(int x, int y, uint8_t value);
  uint16_t Pixels_ze16g(int x, int y);
  void SetPixels_ze16g(int x, int y, uint16_t value);
  TRGB Pixels_ze24RGB(int x, int y);
  void SetPixels_ze24RGB(int x, int y, TRGB value);
  TRGBA Pixels_ze32RGB(int x, int y);
  void SetPixels_ze32RGB(int x, int y, TRGBA value);
  float Pixels_ze32f(int x, int y);
  void SetPixels_ze32f(int x, int y, float value);
  TCMYK Pixels_zeCMYK(int x, int y);
  void SetPixels_zeCMYK(int x, int y, TCMYK value);
  TCIELab Pixels_zeCIELab(int x, int y);
  void SetPixels_zeCIELab(int x, int y, TCIELab value);
  TRGB48 Pixels_ze48RGB(int x, int y);
  void SetPixels_ze48RGB(int x, int y, TRGB48 value);
  TRGB* PPixels_ze24RGB(int x, int y);
  TRGBA* PPixels_ze32RGB(int x, int y);
  TRGB48* PPixels_ze48RGB(int x, int y);
  // Alpha of a pixel through the alpha channel (created on first use); a bitmap that is
  // itself an alpha channel reads 255.
  uint8_t Alpha(int x, int y);
  void SetAlpha(int x, int y, uint8_t value);

  // ---- whole-picture operations
  // Gray, indexed and float formats: the sample value (ze1g: white unless 0). Colour
  // formats: the colour (v, v, v) for a level v of 0..255. ze32RGB gets alpha 255.
  // A ze1g or 8-bit plane becomes Full exactly when it is filled opaque.
  void Fill(double value);
  // Gray formats take the colour's gray level, ze8p the nearest palette entry.
  void Fill(TRGB colour);

  // ---- alpha channel
  // Created on first access (never for a bitmap that is itself an alpha channel):
  // ze8g, this bitmap's size, all 255 and Full.
  TZEBitmap* AlphaChannel();
  TZEBitmap* AlphaChannelOpt() { return alpha_.get(); }
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  // With merge, the picture is first blended over `background`; ze1g and ze8p pictures
  // become ze24RGB for that, since their pixels cannot hold the blended colours.
  void RemoveAlphaChannel(bool merge = false, TRGB background = {255, 255, 255});
  // On an alpha channel: takes the mask's size, rows and Full flag; with no mask, 255.
  void CopyFromTZEMask(const TZEMask* mask);
  bool IsAlpha() const { return isAlpha_; }
  void SetIsAlpha(bool isAlpha) { isAlpha_ = isAlpha; }
  bool Full() const { return full_; }
  void SetFull(bool full) { full_ = full; }
  // Recomputes Full by scanning the plane.
  void SyncFull();

  // ---- rendering hints and bookkeeping
  TZEDitherMethod DefaultDitherMethod = zeThreshold;
  double BlackValue = 0;
  double WhiteValue = 0;
  std::array<int, 4> ChannelOffset{};
  int Contrast = 0;
  TIOParams* Params = nullptr;  // not owned
  // Profile of the pixels when a reader left them unconverted (the view may apply it).
  std::shared_ptr<TZEICC> ColorProfile;
  bool Modified = false;
  std::function<void()> OnChanged;
  void Changed() {
    if (OnChanged) OnChanged();
  }

 private:
  struct Storage;
  bool AllocateStorage(int width, int height, TZEPixelFormat format);
  bool ObtainStorage();
  void ReleaseStorage();
  uint8_t* PixelAt(int x, int y, int bytes);
  void FillPattern(const uint8_t* pixel, int bytes);
  void BlendOver(TRGB background);
  void CopyPixelsFrom(const TZEBaseBitmap& source);
  void CopySettingsFrom(const TZEBitmap& source);
  void TakeOverStorage(TZEBitmap& other);

  int width_ = 0, height_ = 0;
  TZEPixelFormat pixelFormat_ = zenull;
  int bitCount_ = 0, channelCount_ = 0;
  int64_t rowlen_ = 0;
  int bitAlignment_ = 32;
  TZEBitmapOrigin origin_ = zeboBOTTOMLEFT;
  TZELocation location_ = zeFile;  // undecided until the first allocation
  TZEMemoryAllocator memoryAllocator_ = zemaAuto;
  int64_t minFileSize_ = 0;
  std::vector<TRGB> palette_;
  int paletteUsed_ = 256;
  std::unique_ptr<TZEBitmap> alpha_;
  bool isAlpha_ = false;
  bool full_ = false;
  bool fullReallocPending_ = true;
  std::unique_ptr<Storage> storage_;
  uint8_t* memStart_ = nullptr;  // aligned start while rows live in one memory block
};

// The most pixels a bitmap or mask holds (a picture of 16384 x 16384). Readers refuse larger
// pictures before they allocate anything; the bitmap refuses them whoever asks, so that no
// file, however it is made, can ask for more memory than such a picture takes.
inline constexpr int64_t ZEMaxPixels = int64_t{1} << 28;

// Rowlen for a width, bit count and alignment (in bits).
// 0 for a size below 1 or an alignment that is not a positive multiple of 8.
int64_t ZERowLen(int64_t width, int bitCount, int bitAlignment = 32);

// Largest single heap block a bitmap asks for, 0 (the default) for no limit. Lets tests
// drive the fragmented and file fall-backs without exhausting the machine's memory.
void ZESetMaxHeapBlockForTesting(int64_t bytes);

}  // namespace zet
