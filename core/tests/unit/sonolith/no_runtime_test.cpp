// A process whose ONNX Runtime cannot be found: the Parakeet engine is unavailable with a clear text,
// nothing crashes. (Its own executable: the runtime is looked up once per process.)
#include <gtest/gtest.h>

#include <filesystem>

#include "sonolith/onnx/runtime.hpp"
#include "transcription/backend.hpp"

namespace zandrel::transcription {
namespace {

TEST(ParakeetWithoutRuntime, LoadFailsClearly) {
  sonolith::onnx::runtime::set_library_path("/nonexistent/libonnxruntime.so.1");
  for (int i = 0; i < 2; ++i) {
    auto engine = load_parakeet_engine(std::filesystem::path(PARAKEET_FIXTURES) / "deterministic");
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().text(),
              "Failed to load Parakeet model: inference error: ONNX Runtime is not available (the Parakeet engine "
              "needs libonnxruntime.so.1, 1.24 or later); /nonexistent/libonnxruntime.so.1: not found");
  }
}

}  // namespace
}  // namespace zandrel::transcription
