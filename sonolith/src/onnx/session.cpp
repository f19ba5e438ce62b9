/*
 * Loads a network into an ONNX Runtime session and runs it by input and output name.
 * `create_session` fills a set of options, opens the model with them, then reads the declared
 * inputs and outputs into `ValueInfo` lists kept beside the session handle. Those lists serve name
 * lookups, the startup log and the output check in `run`, which then hands over to `run_unchecked`
 * for the actual call. Runtime statuses pass through `Api::check`, so a failure returns early as a
 * `Result` error while owning wrappers release what was acquired.
 */
#include "sonolith/onnx/session.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "sonolith/log.hpp"

namespace sonolith::onnx::session {
namespace {

constexpr const char* kTarget = "sonolith::onnx::session";

using runtime::Api;

// The value may be a plain integer cast from the runtime, so one outside the enumerators (say 9)
// matches no case and falls through to "unknown".
const char* onnx_type_name(runtime::OnnxType t) {
  switch (t) {
    case runtime::OnnxType::Tensor: return "tensor";
    case runtime::OnnxType::Sequence: return "sequence";
    case runtime::OnnxType::Map: return "map";
    case runtime::OnnxType::Opaque: return "opaque";
    case runtime::OnnxType::SparseTensor: return "sparse_tensor";
    case runtime::OnnxType::Optional: return "optional";
    case runtime::OnnxType::Unknown: break;
  }
  return "unknown";
}

// Takes ownership of `type_info` on entry, so it is released on every return, including the early
// error ones. The caller must not release it.
Result<ValueInfo> describe_value(const Api& api, runtime::OrtTypeInfo* type_info, std::string name) {
  std::unique_ptr<runtime::OrtTypeInfo, void (*)(runtime::OrtTypeInfo*)> owned(type_info, api.ReleaseTypeInfo);
  ValueInfo info;
  info.name = std::move(name);
  int onnx_type = 0;
  ZN_TRY(api.check(api.GetOnnxTypeFromTypeInfo(type_info, &onnx_type)));
  info.onnx_type = static_cast<runtime::OnnxType>(onnx_type);
  const runtime::OrtTensorTypeAndShapeInfo* tensor = nullptr;  // borrowed from the type info
  ZN_TRY(api.check(api.CastTypeInfoToTensorInfo(type_info, &tensor)));
  // Non-tensors stop here with only name and kind set; the element and shape queries below need a
  // tensor description.
  if (!tensor || info.onnx_type != runtime::OnnxType::Tensor) return info;
  info.is_tensor = true;
  int element = 0;
  size_t rank = 0;
  ZN_TRY(api.check(api.GetTensorElementType(tensor, &element)));
  info.element_type = static_cast<runtime::ElementType>(element);
  ZN_TRY(api.check(api.GetDimensionsCount(tensor, &rank)));
  info.shape.resize(rank);
  ZN_TRY(api.check(api.GetDimensions(tensor, info.shape.data(), rank)));
  std::vector<const char*> symbols(rank, nullptr);
  ZN_TRY(api.check(api.GetSymbolicDimensions(tensor, symbols.data(), rank)));
  // The symbol strings belong to the type info, which goes away on return, hence the copies. A
  // dimension without a symbol becomes "", which keeps `symbols` and `shape` the same length.
  for (const char* s : symbols) info.symbols.emplace_back(s ? s : "");
  return info;
}

// Shared by inputs and outputs: the three functions passed in must all concern the same side of
// the session. Entries keep the runtime's index order, and one failing entry fails the whole list.
template <class CountFn, class NameFn, class TypeFn>
Result<std::vector<ValueInfo>> describe_all(const Api& api, runtime::OrtSession* session, CountFn count_fn,
                                            NameFn name_fn, TypeFn type_fn) {
  size_t count = 0;
  ZN_TRY(api.check(count_fn(session, &count)));
  std::vector<ValueInfo> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char* raw_name = nullptr;
    ZN_TRY(api.check(name_fn(session, i, api.allocator, &raw_name)));
    // Copied first, because the runtime's allocator takes the buffer back on the next line.
    std::string name = raw_name ? raw_name : "";
    if (raw_name) ZN_TRY(api.check(api.AllocatorFree(api.allocator, raw_name)));
    runtime::OrtTypeInfo* type_info = nullptr;
    ZN_TRY(api.check(type_fn(session, i, &type_info)));
    ZN_TRY_ASSIGN(auto info, describe_value(api, type_info, std::move(name)));
    out.push_back(std::move(info));
  }
  return out;
}

// Exact, case-sensitive match by linear scan; null when absent. The pointer refers into the list,
// so it lives no longer than the list's elements.
const ValueInfo* find(const std::vector<ValueInfo>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const ValueInfo& v) { return v.name == name; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

std::string ValueInfo::describe() const {
  if (!is_tensor) return onnx_type_name(onnx_type);
  return fmt::format("tensor({}) shape=[{}] symbols=[{}]", runtime::element_type_name(element_type),
                     fmt::join(shape, ", "), fmt::join(symbols, ", "));
}

Session::~Session() {
  if (session_) api_->ReleaseSession(session_);
}

// Nulling the source's handle leaves exactly one owner, so its destructor releases nothing.
Session::Session(Session&& other) noexcept
    : api_(other.api_),
      session_(std::exchange(other.session_, nullptr)),
      inputs_(std::move(other.inputs_)),
      outputs_(std::move(other.outputs_)) {}

Session& Session::operator=(Session&& other) noexcept {
  // Without this guard, self-assignment would release the session and then keep the dead handle.
  if (this != &other) {
    if (session_) api_->ReleaseSession(session_);
    api_ = other.api_;
    session_ = std::exchange(other.session_, nullptr);
    inputs_ = std::move(other.inputs_);
    outputs_ = std::move(other.outputs_);
  }
  return *this;
}

const ValueInfo* Session::input(std::string_view name) const { return find(inputs_, name); }
const ValueInfo* Session::output(std::string_view name) const { return find(outputs_, name); }

// Only output names are checked here; a wrong input name is left for the runtime to report.
Result<std::vector<runtime::Value>> Session::run(std::span<const char* const> input_names,
                                                 std::span<const runtime::OrtValue* const> inputs,
                                                 std::span<const char* const> output_names,
                                                 const runtime::RunOptions* options) {
  for (const char* name : output_names) {
    if (!output(name)) return inference_error(fmt::format("Missing output: {}", name));
  }
  std::vector<runtime::Value> outputs(output_names.size());
  ZN_TRY(run_unchecked(input_names, inputs, output_names, outputs, options));
  return outputs;
}

// The values in `outputs` are replaced only after the run returns, so an earlier output may be
// passed as an input and overwritten by the same call. They are replaced on a failed run too, but
// left untouched when the request is rejected.
Result<void> Session::run_unchecked(std::span<const char* const> input_names,
                                    std::span<const runtime::OrtValue* const> inputs,
                                    std::span<const char* const> output_names, std::span<runtime::Value> outputs,
                                    const runtime::RunOptions* options) {
  // Bounds the stack array below, which spares a heap allocation per run. Asking for 9 outputs is
  // an error before the runtime is called.
  constexpr size_t kMaxOutputs = 8;
  if (output_names.size() > kMaxOutputs || outputs.size() != output_names.size() ||
      input_names.size() != inputs.size()) {
    return inference_error("Invalid session run request");
  }
  // Null entries ask the runtime to allocate the outputs itself; a non-null one would be taken as
  // a preallocated value.
  runtime::OrtValue* raw[kMaxOutputs] = {};
  auto status = api_->check(api_->Run(session_, options ? options->get() : nullptr, input_names.data(), inputs.data(), inputs.size(),
                                      output_names.data(), output_names.size(), raw));
  // Whatever the runtime produced is owned from here, also on failure.
  for (size_t i = 0; i < output_names.size(); ++i) outputs[i] = runtime::Value(api_, raw[i]);
  return status;
}

Result<Session> create_session(const std::filesystem::path& path, std::optional<int> intra_op_threads) {
  ZN_TRY_ASSIGN(const Api* api, runtime::api());
  runtime::OrtSessionOptions* raw_options = nullptr;
  ZN_TRY(api->check(api->CreateSessionOptions(&raw_options)));
  std::unique_ptr<runtime::OrtSessionOptions, void (*)(runtime::OrtSessionOptions*)> options(
      raw_options, api->ReleaseSessionOptions);

  // Every option has to be set before `CreateSession`, which reads them once; later changes would
  // not reach the session.
  ZN_TRY(api->check(api->SetSessionGraphOptimizationLevel(raw_options, runtime::kGraphOptimizationLayout)));
  // One node after the other: the parallel mode only helps graphs with independent branches, and it
  // kept an inter-op pool per session; on our networks its hand-offs made a run several times slower.
  ZN_TRY(api->check(api->SetSessionExecutionMode(raw_options, runtime::kExecutionModeSequential)));
  if (intra_op_threads) {
    ZN_TRY(api->check(api->SetIntraOpNumThreads(raw_options, *intra_op_threads)));
    // A pool of its own, whose threads block between runs as the shared pool's do.
    ZN_TRY(api->check(api->AddSessionConfigEntry(raw_options, "session.intra_op.allow_spinning", "0")));
  } else {
    // Works only because the environment was created with a shared pool; the runtime refuses such
    // a session otherwise.
    ZN_TRY(api->check(api->DisablePerSessionThreads(raw_options)));
  }
  // The CPU provider, alone, without its memory arena.
  ZN_TRY(api->check(api->DisableCpuMemArena(raw_options)));
  // The pointer is null when the library lacks the export; the runtime then adds its CPU provider
  // by itself. The 0 turns the arena off here as well.
  if (api->AppendExecutionProviderCpu) ZN_TRY(api->check(api->AppendExecutionProviderCpu(raw_options, 0)));

  runtime::OrtSession* raw_session = nullptr;
  ZN_TRY(api->check(api->CreateSession(api->env, path.c_str(), raw_options, &raw_session)));
  // Wrapped at once, so that a failure while describing the inputs or outputs still releases the
  // session.
  Session session(api, raw_session);

  ZN_TRY_ASSIGN(session.inputs_,
                      describe_all(*api, raw_session, api->SessionGetInputCount, api->SessionGetInputName,
                                   api->SessionGetInputTypeInfo));
  ZN_TRY_ASSIGN(session.outputs_,
                      describe_all(*api, raw_session, api->SessionGetOutputCount, api->SessionGetOutputName,
                                   api->SessionGetOutputTypeInfo));
  for (const auto& in : session.inputs_) {
    log::info(kTarget, "Model input: name={}, type={}", in.name, in.describe());
  }
  for (const auto& out : session.outputs_) {
    log::info(kTarget, "Model output: name={}, type={}", out.name, out.describe());
  }
  return session;
}

}  // namespace sonolith::onnx::session
