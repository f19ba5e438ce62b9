/*
 * Checks how an ONNX Runtime library is chosen from a list of candidates and how tensors are laid
 * over caller memory. The first two tests hand their own lists to load_from, which gives back
 * either an API table or an Inference error with the reason. The last one takes the table from
 * api() and sends a vector through tensor_over and read_tensor.
 */
#include "sonolith/onnx/runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonolith::onnx::runtime {
namespace {

TEST(RuntimeLoader, UnusableLibrariesGiveAClearError) {
  struct Case {
    const char* name;
    std::string path;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"missing file", "/nonexistent/libonnxruntime.so.1", "/nonexistent/libonnxruntime.so.1: not found"},
      {"older runtime", FAKE_OLD_RUNTIME, "ONNX Runtime 1.16.3 is too old"},
      {"not a runtime", "libm.so.6", "not an ONNX Runtime library"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> candidates{c.path};
    auto api = load_from(candidates);
    ASSERT_FALSE(api);
    EXPECT_EQ(api.error().kind(), EngineError::Kind::Inference);
    EXPECT_TRUE(api.error().display().starts_with("inference error: ONNX Runtime is not available"))
        << api.error().display();
    EXPECT_NE(api.error().display().find(c.expected), std::string::npos) << api.error().display();
  }
}

TEST(RuntimeLoader, FallsThroughToTheNextCandidate) {
  std::vector<std::string> candidates{"/nonexistent/libonnxruntime.so.1"};
  // The missing path stays in front, so success shows that a failed candidate does not end the
  // search.
  for (auto& c : default_library_candidates()) candidates.push_back(std::move(c));
  auto api = load_from(candidates);
  ASSERT_TRUE(api) << api.error().display();
  // A loaded table lives for the process, like the library it points into: keep it reachable.
  static const Api* kept = *api;
  EXPECT_TRUE(kept->version.starts_with("1.")) << kept->version;
}

TEST(RuntimeLoader, ProcessRuntimeIsTheBuildTreeOne) {
  auto api = runtime::api();
  ASSERT_TRUE(api) << api.error().display();
  EXPECT_NE((*api)->env, nullptr);
  // Tensors over caller memory read back without a copy; another element type is refused.
  std::vector<int64_t> data{1, 2, 3, 4, 5, 6};
  const std::array<int64_t, 2> shape{2, 3};
  auto value = tensor_over(**api, std::span<int64_t>(data), shape);
  ASSERT_TRUE(value) << value.error().display();
  auto view = read_tensor<int64_t>(**api, *value);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->shape, (std::vector<int64_t>{2, 3}));
  // Equal pointers prove that the view looks straight into data, so data has to outlive both value
  // and view.
  EXPECT_EQ(view->data, data.data());
  auto wrong = read_tensor<float>(**api, *value);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "inference error: Expected a tensor of float but got int64");
  // A byte length that does not cover the shape is the runtime's own error.
  const std::array<int64_t, 2> too_big{4, 3};
  // A 4 by 3 shape needs 12 elements, or 96 bytes, but data holds 6, or 48 bytes.
  auto short_buffer = tensor_over(**api, std::span<int64_t>(data), too_big);
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().kind(), EngineError::Kind::Inference);
}

}  // namespace
}  // namespace sonolith::onnx::runtime
