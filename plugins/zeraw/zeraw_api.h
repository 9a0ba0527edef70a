// The interface between the program and its raw-decoding plug-in (libzeraw.so). Plain C
// types only, so that the plug-in and the program need not share a compiler or runtime.
// The program finds the table through the one exported function ZeRawInterface and
// accepts it only when Version() answers the text it was built against.
#pragma once

#include <cstdint>

extern "C" {

// The version text of this interface.
#define ZERAW_VERSION "4.5.0.0"

// The input, read through the program's own stream. Each call answers -1 on failure.
struct TZeRawStream {
  void* ctx;
  int64_t (*Read)(void* ctx, void* buffer, int64_t count);  // bytes read
  int64_t (*Seek)(void* ctx, int64_t position);             // absolute; the new position
  int64_t (*Size)(void* ctx);
};

// Progress in percent; answering non-zero cancels the decode.
typedef int (*TZeRawProgress)(void* ctx, int percent);

// Pixel types of a decoded picture.
enum { zerawPixelRGB8 = 0, zerawPixelRGB16 = 1 };
// Kinds of a thumbnail: none, JPEG data, a bitmap.
enum { zerawThumbNone = 0, zerawThumbJpeg = 1, zerawThumbBitmap = 2 };

// A decoded picture, a thumbnail, or (after identification) only the facts.
struct TZeRawImage {
  int32_t width, height;            // the output (thumbnail: its own size)
  int32_t fullWidth, fullHeight;    // the sensor picture
  int32_t pixelType;                // zerawPixel*
  int32_t thumbKind;                // zerawThumb*: set when the result is the thumbnail
  int32_t thumbBits;                // bits per sample of a bitmap thumbnail (8 or 16)
  int32_t imageCount;               // pictures in the file
  int32_t thumbWidth, thumbHeight;  // the embedded thumbnail's size, 0 when unknown
  char make[64], model[64], variant[64];
  int64_t dataSize;  // bytes in data: rows of width RGB pixels, or the JPEG data
  uint8_t* data;     // null after identification or when nothing was decoded
  char error[128];   // why the decode failed, empty otherwise
};

struct TZeRawInterface {
  const char* (*Version)(void);

  // dcraw-style use: an argument list ("par.000", options, "par.111") and one decode.
  // Options: -i (identify only), -e (the embedded thumbnail), -h, -q n, -a, -w, -b v,
  // -g power toe, -C red blue, -f, -o n, -r r g b g, -t n, -6.
  void* (*ArgsCreate)(void);
  void (*ArgsAppend)(void* args, const char* text);
  void (*ArgsFree)(void* args);
  // Answers a picture (free it with FreeImage) or null when the input was refused; a
  // picture without data carries the reason in error.
  TZeRawImage* (*Decode)(void* args, const TZeRawStream* stream, TZeRawProgress progress,
                         void* progressCtx);
  void (*FreeImage)(TZeRawImage* image);

  // Step-by-step use: open, look, then the thumbnail or the processed picture.
  void* (*Open)(const TZeRawStream* stream);  // null when the input is refused
  void (*Info)(void* handle, TZeRawImage* info);
  TZeRawImage* (*UnpackThumb)(void* handle);  // null when there is none
  TZeRawImage* (*Process)(void* handle, void* args, TZeRawProgress progress, void* progressCtx);
  void (*Close)(void* handle);
};

// The one symbol the plug-in exports.
typedef const TZeRawInterface* (*TZeRawInterfaceFunc)(void);
const TZeRawInterface* ZeRawInterface(void);
}
