#pragma once
// Our binding of the ONNX Runtime C API (API version 24, runtime 1.24 and later).
//
// The runtime is opened with dlopen on first use and reached through its append-only table of
// function pointers by slot index; no vendor header is involved. Only `OrtGetApiBase` is resolved by
// name (plus the CPU provider's registration function when the library exports it). The opaque types
// below are never defined: we only hold pointers to them.
//
// `runtime::api()` loads the library once per process (thread-safe) and keeps the outcome: a missing
// library or a runtime older than 1.24 is an `Inference` error whose text says what was tried, every
// later call returns the same error, and nothing crashes. The process-wide environment is created
// at the same time and lives until the process ends; the runtime's own log messages (warnings and
// above) go to our logger under `sonolith::onnx::session`. The environment holds the one pool of
// intra-op worker threads the sessions share (the runtime's default size, one thread per core; its
// threads block rather than spin between runs) and no inter-op pool.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sonolith/engine_error.hpp"

namespace sonolith::onnx::runtime {

struct OrtStatus;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
struct OrtRunOptions;

// ONNXTensorElementDataType values we name.
enum class ElementType : int {
  Undefined = 0, Float = 1, UInt8 = 2, Int8 = 3, UInt16 = 4, Int16 = 5, Int32 = 6, Int64 = 7,
  String = 8, Bool = 9, Float16 = 10, Double = 11, UInt32 = 12, UInt64 = 13,
};
// ONNXType values we name.
enum class OnnxType : int { Unknown = 0, Tensor = 1, Sequence = 2, Map = 3, Opaque = 4, SparseTensor = 5, Optional = 6 };

inline constexpr int kGraphOptimizationLayout = 3;  // ORT_ENABLE_LAYOUT (ORT_ENABLE_ALL is 99)
inline constexpr int kExecutionModeSequential = 0;  // ORT_SEQUENTIAL (ORT_PARALLEL is 1)

// The C API functions we call, resolved from their slots. Status functions return NULL on success.
struct Api {
  OrtStatus* (*CreateStatus)(int code, const char* msg);
  int (*GetErrorCode)(const OrtStatus*);
  const char* (*GetErrorMessage)(const OrtStatus*);
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession**);
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* in_names, const OrtValue* const* inputs,
                    size_t n_in, const char* const* out_names, size_t n_out, OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions**);
  OrtStatus* (*SetSessionExecutionMode)(OrtSessionOptions*, int mode);
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions*);
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int level);
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int n);
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, size_t*);
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, size_t*);
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession*, size_t, OrtTypeInfo**);
  OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession*, size_t, OrtTypeInfo**);
  OrtStatus* (*SessionGetInputName)(const OrtSession*, size_t, OrtAllocator*, char**);
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, size_t, OrtAllocator*, char**);
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, size_t bytes, const int64_t* shape,
                                               size_t rank, int element_type, OrtValue**);
  OrtStatus* (*IsTensor)(const OrtValue*, int*);
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void**);
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**);
  OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo*, int*);
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int*);
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, size_t*);
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t);
  OrtStatus* (*GetSymbolicDimensions)(const OrtTensorTypeAndShapeInfo*, const char**, size_t);
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, size_t*);
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
  OrtStatus* (*GetValueType)(const OrtValue*, int*);
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo**);
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void*);
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator**);
  void (*ReleaseEnv)(OrtEnv*);
  void (*ReleaseStatus)(OrtStatus*);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
  void (*ReleaseSession)(OrtSession*);
  void (*ReleaseValue)(OrtValue*);
  void (*ReleaseTypeInfo)(OrtTypeInfo*);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
  void (*ReleaseSessionOptions)(OrtSessionOptions*);
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions*, const char* key, const char* value);
  // The session runs on the environment's shared pool instead of pools of its own.
  OrtStatus* (*DisablePerSessionThreads)(OrtSessionOptions*);
  OrtStatus* (*CreateRunOptions)(OrtRunOptions**);
  // Makes every run using the options end at the runtime's next node boundary; callable from any
  // thread while a run is going on.
  OrtStatus* (*RunOptionsSetTerminate)(OrtRunOptions*);
  void (*ReleaseRunOptions)(OrtRunOptions*);
  // Exported function, not a slot; NULL when the library does not export it.
  OrtStatus* (*AppendExecutionProviderCpu)(OrtSessionOptions*, int use_arena);

  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu_memory = nullptr;  // for tensors over caller memory
  OrtAllocator* allocator = nullptr;    // the default allocator (never freed)
  std::string version;                  // GetVersionString()
  std::string library_path;             // the file that was opened

  // A status into a result: NULL is success; otherwise the runtime's message as an `Inference`
  // error, and the status is released.
  [[nodiscard]] Result<void> check(OrtStatus* status) const;
};

// Overrides where the runtime is looked for; only effective before the first `api()` call.
void set_library_path(std::string path);

// The places `api()` tries, in order (see sonolith/CMakeLists.txt).
std::vector<std::string> default_library_candidates();

// The process-wide runtime, loaded on first use.
Result<const Api*> api();

// Loads a runtime from the first candidate that opens, without touching the process-wide one; the
// result lives until the process ends. For tests of the loader and for tools.
Result<const Api*> load_from(std::span<const std::string> candidates);

// An owned OrtValue.
class Value {
 public:
  Value() = default;
  Value(const Api* api, OrtValue* v) : api_(api), v_(v) {}
  ~Value() { reset(); }
  Value(Value&& o) noexcept : api_(o.api_), v_(std::exchange(o.v_, nullptr)) {}
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      reset();
      api_ = o.api_;
      v_ = std::exchange(o.v_, nullptr);
    }
    return *this;
  }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  [[nodiscard]] OrtValue* get() const { return v_; }
  [[nodiscard]] explicit operator bool() const { return v_ != nullptr; }
  void reset() {
    if (v_ && api_) api_->ReleaseValue(v_);
    v_ = nullptr;
  }

 private:
  const Api* api_ = nullptr;
  OrtValue* v_ = nullptr;
};

// Owned run options: the handle through which another thread stops a run that is going on.
class RunOptions {
 public:
  static Result<RunOptions> create(const Api& api);
  ~RunOptions() { reset(); }
  RunOptions(RunOptions&& o) noexcept : api_(o.api_), v_(std::exchange(o.v_, nullptr)) {}
  RunOptions& operator=(RunOptions&& o) noexcept {
    if (this != &o) {
      reset();
      api_ = o.api_;
      v_ = std::exchange(o.v_, nullptr);
    }
    return *this;
  }
  RunOptions(const RunOptions&) = delete;
  RunOptions& operator=(const RunOptions&) = delete;

  [[nodiscard]] OrtRunOptions* get() const { return v_; }
  // Ends the runs using these options (the one going on and every later one). Any thread; never fails
  // in a way the caller could act on, so a refusal is only logged.
  void terminate() const;

 private:
  RunOptions(const Api* api, OrtRunOptions* v) : api_(api), v_(v) {}
  void reset() {
    if (v_ && api_) api_->ReleaseRunOptions(v_);
    v_ = nullptr;
  }
  const Api* api_ = nullptr;
  OrtRunOptions* v_ = nullptr;
};

// A tensor over caller memory; the memory must outlive the value and is not copied.
Result<Value> tensor_over(const Api& api, ElementType type, void* data, size_t bytes, std::span<const int64_t> shape);

template <class T>
constexpr ElementType element_type_of();
template <>
constexpr ElementType element_type_of<float>() { return ElementType::Float; }
template <>
constexpr ElementType element_type_of<int32_t>() { return ElementType::Int32; }
template <>
constexpr ElementType element_type_of<int64_t>() { return ElementType::Int64; }

template <class T>
Result<Value> tensor_over(const Api& api, std::span<T> data, std::span<const int64_t> shape) {
  using U = std::remove_const_t<T>;
  // The runtime only reads input tensors; the C API simply has no const form.
  return tensor_over(api, element_type_of<U>(), const_cast<U*>(data.data()), data.size_bytes(), shape);
}

// A read view of a tensor value: its shape and its elements, valid while the value lives.
template <class T>
struct TensorView {
  std::vector<int64_t> shape;
  const T* data = nullptr;
  size_t size = 0;
};

const char* element_type_name(ElementType type);

// Reads a value as a tensor of `expected` element type; another type or a non-tensor is an
// `Inference` error.
Result<TensorView<void>> read_tensor(const Api& api, const Value& value, ElementType expected);

template <class T>
Result<TensorView<T>> read_tensor(const Api& api, const Value& value) {
  ZN_TRY_ASSIGN(auto raw, read_tensor(api, value, element_type_of<T>()));
  return TensorView<T>{std::move(raw.shape), static_cast<const T*>(raw.data), raw.size};
}

}  // namespace sonolith::onnx::runtime
