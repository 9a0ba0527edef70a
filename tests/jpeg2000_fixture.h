// JPEG 2000 fixtures encoded by OpenJPEG, losslessly, so that the decoded samples are the
// ones written. Tests that include this link OpenJPEG (tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "test_support.h"

namespace zet::j2ktest {

// One component's precision in bits, its signedness and its subsampling step; a component with dx
// = 2 has one column for every two picture columns.
struct Comp {
  int prec = 8;
  bool sgnd = false;
  int dx = 1, dy = 1;
};

struct Spec {
  int w = 8, h = 8;
  std::vector<Comp> comps{Comp{}};
  OPJ_COLOR_SPACE colour = OPJ_CLRSPC_GRAY;
  bool jp2 = true;
  bool mct = false;  // the reversible component transform over three components
  int levels = 0;    // resolution levels; 0: as many as the size allows, up to 6
  // Sample of component c at its own column x and row y.
  std::function<int(int c, int x, int y)> value = [](int c, int x, int y) {
    return (x * 7 + y * 3 + c * 50) % 256;
  };
};

// Growable output for the encoder: at is the write position, which seeking or skipping may move
// past the end.
struct Sink {
  Bytes bytes;
  size_t at = 0;
};

inline OPJ_SIZE_T SinkWrite(void* data, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  // Writes overwrite or extend at the current position; the buffer grows to cover them.
  if (s->bytes.size() < s->at + n) s->bytes.resize(s->at + n);
  std::memcpy(s->bytes.data() + s->at, data, n);
  s->at += n;
  return n;
}
inline OPJ_OFF_T SinkSkip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->at += static_cast<size_t>(n);
  // A skip past the end zero-fills the gap.
  if (s->bytes.size() < s->at) s->bytes.resize(s->at);
  return n;
}
inline OPJ_BOOL SinkSeek(OPJ_OFF_T n, void* user) {
  static_cast<Sink*>(user)->at = static_cast<size_t>(n);
  return OPJ_TRUE;
}

// Builds an OpenJPEG image from the spec, encodes it into a Sink and returns the bytes; an encoder
// failure is a non-fatal test failure and returns what was written.
inline Bytes Encode(const Spec& spec) {
  std::vector<opj_image_cmptparm_t> parms(spec.comps.size());
  for (size_t c = 0; c < parms.size(); ++c) {
    const Comp& k = spec.comps[c];
    parms[c] = {};
    parms[c].dx = static_cast<OPJ_UINT32>(k.dx);
    parms[c].dy = static_cast<OPJ_UINT32>(k.dy);
    // Component sizes round up: a 9-column picture with dx = 2 gives 5 component columns.
    parms[c].w = static_cast<OPJ_UINT32>((spec.w + k.dx - 1) / k.dx);
    parms[c].h = static_cast<OPJ_UINT32>((spec.h + k.dy - 1) / k.dy);
    parms[c].prec = static_cast<OPJ_UINT32>(k.prec);
    parms[c].sgnd = k.sgnd ? 1 : 0;
  }
  opj_image_t* image =
      opj_image_create(static_cast<OPJ_UINT32>(parms.size()), parms.data(), spec.colour);
  image->x1 = static_cast<OPJ_UINT32>(spec.w);
  image->y1 = static_cast<OPJ_UINT32>(spec.h);
  for (size_t c = 0; c < parms.size(); ++c) {
    opj_image_comp_t& comp = image->comps[c];
    // With four components the fourth is marked as opacity.
    if (spec.comps.size() == 4 && c == 3) comp.alpha = 1;
    for (OPJ_UINT32 y = 0; y < comp.h; ++y)
      for (OPJ_UINT32 x = 0; x < comp.w; ++x)
        comp.data[y * comp.w + x] =
            spec.value(static_cast<int>(c), static_cast<int>(x), static_cast<int>(y));
  }
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_mct = spec.mct ? 1 : 0;
  int levels = spec.levels;
  if (levels == 0) {
    levels = 1;
    while (levels < 6 && (2 << levels) <= std::min(spec.w, spec.h)) ++levels;
  }
  params.numresolution = levels;
  opj_codec_t* codec = opj_create_compress(spec.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  Sink sink;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, SinkWrite);
  opj_stream_set_skip_function(stream, SinkSkip);
  opj_stream_set_seek_function(stream, SinkSeek);
  // The steps run in order and stop at the first that fails; the objects below are destroyed
  // either way.
  const bool ok = opj_setup_encoder(codec, &params, image) &&
                  opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  EXPECT_TRUE(ok) << "encoding the fixture failed";
  return sink.bytes;
}

}  // namespace zet::j2ktest
