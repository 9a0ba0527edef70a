#include "imaging/icc.h"

// Placeholder until the Little CMS implementation lands: no profile is valid.
namespace zet {

struct TZEICC::Impl {};

TZEICC::TZEICC() = default;
TZEICC::~TZEICC() = default;
TZEICC::TZEICC(const TZEICC& other) : raw_(other.raw_), applied_(other.applied_) {}
TZEICC& TZEICC::operator=(const TZEICC& other) {
  raw_ = other.raw_;
  applied_ = other.applied_;
  return *this;
}
bool TZEICC::LoadFromBuffer(const uint8_t* data, size_t size) {
  raw_.assign(data, data + size);
  return false;
}
void TZEICC::LoadSRGB() {}
void TZEICC::LoadAdobeRGB() {}
void TZEICC::Clear() {
  raw_.clear();
  applied_ = false;
}
bool TZEICC::IsValid() const { return false; }
std::string TZEICC::Description() const { return {}; }
bool TZEICC::HasTransform() const { return false; }
void TZEICC::FreeTransform() {}
void* TZEICC::Handle() const { return nullptr; }

}  // namespace zet
