// A raw plug-in of another interface version, for the loader's version check.
#include <cstring>

#include "plugins/zeraw/zeraw_api.h"

namespace {
const char* Version() {
  return "4.4.0.0";
}
TZeRawInterface MakeInterface() {
  TZeRawInterface api;
  std::memset(&api, 0, sizeof(api));
  api.Version = Version;
  return api;
}
const TZeRawInterface kInterface = MakeInterface();
}  // namespace

extern "C" __attribute__((visibility("default"))) const TZeRawInterface* ZeRawInterface(void) {
  return &kInterface;
}
