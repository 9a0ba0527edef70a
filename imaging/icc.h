// ICC profiles: an embedded or built-in profile held as its bytes and as a Little CMS
// handle, with the transform that maps it onto an output profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zet {

class TZEICC {
 public:
  TZEICC();
  ~TZEICC();
  TZEICC(const TZEICC& other);
  TZEICC& operator=(const TZEICC& other);

  // Takes a copy of the profile's bytes; false (and an empty object) when Little CMS
  // refuses them.
  bool LoadFromBuffer(const uint8_t* data, size_t size);
  // The built-in profiles.
  void LoadSRGB();
  void LoadAdobeRGB();
  void Clear();

  bool IsValid() const;
  const std::vector<uint8_t>& Raw() const { return raw_; }
  // The profile's description tag (empty when it has none).
  std::string Description() const;

  // Transform bookkeeping: a transform is built when the profile is applied to pixels,
  // and freed once the pixels no longer need the profile.
  bool HasTransform() const;
  void FreeTransform();
  // The pixels already carry this profile's conversion.
  bool IsApplied() const { return applied_; }
  void SetApplied(bool applied) { applied_ = applied; }

  // The Little CMS profile handle (cmsHPROFILE), null when not valid; owned here.
  void* Handle() const;

  struct Impl;

 private:
  std::vector<uint8_t> raw_;
  std::unique_ptr<Impl> impl_;
  bool applied_ = false;
};

}  // namespace zet
