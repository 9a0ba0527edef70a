/*
 * Decodes a JPEG-LS buffer into a TJpegLsImage through CharLS's C interface. It reads the header,
 * checks the frame against the expected width, height, component count and a depth of 2 to 16
 * bits, then asks CharLS for the output size and decodes into it. Every failure goes through fail,
 * which sets the error text and leaves Data empty.
 */
#include "formats/jpegls.h"

#include <charls/charls.h>

#include <memory>

namespace zet {

namespace {
// Success and "no interleave" are the zero values of CharLS's enumerations in C and C++.
constexpr charls_jpegls_errc kOk{};
}  // namespace

bool DecodeJpegLsBuffer(const uint8_t* data, size_t size, int width, int height, int components,
                        TJpegLsImage& image, std::string* error) {
  image = TJpegLsImage{};
  auto fail = [&](const char* why) {
    if (error) *error = why;
    image.Data.clear();
    return false;
  };
  // The deleter destroys the decoder on every return path, early failures included.
  std::unique_ptr<charls_jpegls_decoder, void (*)(const charls_jpegls_decoder*)> decoder(
      charls_jpegls_decoder_create(), charls_jpegls_decoder_destroy);
  if (!decoder) return fail("out of memory");
  charls_jpegls_errc rc = charls_jpegls_decoder_set_source_buffer(decoder.get(), data, size);
  // rc keeps the first failing call, so the header is read only once a source is set.
  if (rc == kOk) rc = charls_jpegls_decoder_read_header(decoder.get());
  if (rc != kOk) return fail(charls_get_error_message(rc));
  charls_frame_info info{};
  charls_interleave_mode mode{};
  if (charls_jpegls_decoder_get_frame_info(decoder.get(), &info) != kOk ||
      charls_jpegls_decoder_get_interleave_mode(decoder.get(), &mode) != kOk)
    return fail("bad JPEG-LS header");
  // Widening to int64_t stops a negative expected size from being converted to unsigned and
  // matching a huge frame.
  if (static_cast<int64_t>(info.width) != width || static_cast<int64_t>(info.height) != height ||
      info.component_count != components)
    return fail("the JPEG-LS frame does not match the data set");
  if (info.bits_per_sample < 2 || info.bits_per_sample > 16)
    return fail("unsupported JPEG-LS depth");
  size_t needed = 0;
  // Stride 0 means rows packed without padding, the same stride the decode call gets.
  if (charls_jpegls_decoder_get_destination_size(decoder.get(), 0, &needed) != kOk)
    return fail("bad JPEG-LS header");
  image.Data.resize(needed);
  rc = charls_jpegls_decoder_decode_to_buffer(decoder.get(), image.Data.data(), image.Data.size(),
                                              0);
  if (rc != kOk) return fail(charls_get_error_message(rc));
  image.Width = static_cast<int>(info.width);
  image.Height = static_cast<int>(info.height);
  image.Components = info.component_count;
  image.BitsPerSample = info.bits_per_sample;
  // A single component is never marked planar, whatever the interleave mode.
  image.Planar = mode == charls_interleave_mode{} && info.component_count > 1;
  return true;
}

}  // namespace zet
