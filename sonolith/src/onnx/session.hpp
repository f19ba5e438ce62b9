#pragma once
// One ONNX Runtime session per network file, opened with the library's fixed options, and the
// descriptions of its inputs and outputs. Log target: `sonolith::onnx::session`.
//
// A session is used by one thread at a time (the model that owns it holds the lock); it is released
// with the object.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sonolith/engine_error.hpp"
#include "sonolith/onnx/runtime.hpp"

namespace sonolith::onnx::session {

// The declared type of one input or output.
struct ValueInfo {
  std::string name;
  runtime::OnnxType onnx_type = runtime::OnnxType::Unknown;
  // For tensors: element type and shape (-1 for a dynamic dimension, with its symbolic name if any).
  bool is_tensor = false;
  runtime::ElementType element_type = runtime::ElementType::Undefined;
  std::vector<int64_t> shape;
  std::vector<std::string> symbols;

  // "tensor(float) shape=[-1, 128, -1] symbols=[batch, , time]", or the value kind for non-tensors.
  [[nodiscard]] std::string describe() const;
};

class Session {
 public:
  ~Session();
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] const std::vector<ValueInfo>& inputs() const { return inputs_; }
  [[nodiscard]] const std::vector<ValueInfo>& outputs() const { return outputs_; }
  [[nodiscard]] const ValueInfo* input(std::string_view name) const;
  [[nodiscard]] const ValueInfo* output(std::string_view name) const;
  [[nodiscard]] const runtime::Api& api() const { return *api_; }

  // Runs the network on named inputs and returns the named outputs, in the order asked for. The
  // outputs are checked against the declared ones first: the first one the network lacks fails with
  // "Missing output: {name}". Any runtime failure is an `Inference` error with the runtime's text.
  // `options` (may be null) lets another thread end the run early (RunOptions::terminate).
  Result<std::vector<runtime::Value>> run(std::span<const char* const> input_names,
                                          std::span<const runtime::OrtValue* const> inputs,
                                          std::span<const char* const> output_names,
                                          const runtime::RunOptions* options = nullptr);

  // `run` without the output check, for the decoding loop that checked once up front.
  Result<void> run_unchecked(std::span<const char* const> input_names, std::span<const runtime::OrtValue* const> inputs,
                             std::span<const char* const> output_names, std::span<runtime::Value> outputs,
                             const runtime::RunOptions* options = nullptr);

 private:
  friend Result<Session> create_session(const std::filesystem::path&, std::optional<int>);
  Session(const runtime::Api* api, runtime::OrtSession* session) : api_(api), session_(session) {}
  const runtime::Api* api_ = nullptr;
  runtime::OrtSession* session_ = nullptr;
  std::vector<ValueInfo> inputs_;
  std::vector<ValueInfo> outputs_;
};

// Opens a session on a model file: graph optimisation at layout level, the sequential execution mode,
// the CPU provider alone with its memory arena off. Without a thread count the session runs on the
// environment's shared intra-op pool (runtime.hpp) and makes no thread; with one it gets an intra-op
// pool of that size of its own, whose threads block between runs. Logs each input and output with its
// declared type.
Result<Session> create_session(const std::filesystem::path& path, std::optional<int> intra_op_threads = std::nullopt);

}  // namespace sonolith::onnx::session
