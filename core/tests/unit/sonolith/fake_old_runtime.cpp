// Stands in for an ONNX Runtime release older than the one the engine needs.
#include <cstdint>

namespace {
struct ApiBase {
  const void* (*get_api)(std::uint32_t);
  const char* (*version)();
};
const void* no_api(std::uint32_t) { return nullptr; }
const char* old_version() { return "1.16.3"; }
}  // namespace

extern "C" __attribute__((visibility("default"))) const ApiBase* OrtGetApiBase() {
  static const ApiBase base{no_api, old_version};
  return &base;
}
