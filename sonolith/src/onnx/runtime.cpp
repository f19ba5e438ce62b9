/*
 * Opens the ONNX Runtime library with dlopen, copies the functions the engine needs out of its
 * table into an Api, and offers small wrappers for run options and tensors. The first call of
 * api() tries the candidate paths in order and keeps the outcome, success or failure, for the rest
 * of the process, so set_library_path has to be called before it. A candidate must pass the
 * version check, offer the expected table and create the environment with its shared thread pools.
 * After that, Api::check turns each status the runtime returns into a Result.
 */
#include "sonolith/onnx/runtime.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/c_callback.hpp"
#include "sonolith/log.hpp"

namespace sonolith::onnx::runtime {
namespace {

constexpr const char* kSessionTarget = "sonolith::onnx::session";
constexpr const char* kSoname = "libonnxruntime.so.1";
// The slot numbers below belong to this version of the table, so the two have to be changed
// together.
constexpr uint32_t kApiVersion = 24;
constexpr int kMinMajor = 1;
constexpr int kMinMinor = 24;

// OrtApiBase: the two functions the only resolved export hands back.
struct OrtApiBase {
  // Returns null for a version the library does not offer, which try_load reports as a reason to
  // refuse it.
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// Slots of the OrtApi table (zero-based), for API version 24.
enum Slot : size_t {
  // Nothing ties a number to a function type at compile time: a wrong one binds another function
  // under this name and shows only when it is called.
  kCreateStatus = 0, kGetErrorCode = 1, kGetErrorMessage = 2,
  kCreateSession = 7, kRun = 9, kCreateSessionOptions = 10, kSetSessionExecutionMode = 13,
  kDisableCpuMemArena = 19, kSetSessionGraphOptimizationLevel = 23, kSetIntraOpNumThreads = 24,
  kSessionGetInputCount = 30, kSessionGetOutputCount = 31, kSessionGetInputTypeInfo = 33,
  kSessionGetOutputTypeInfo = 34, kSessionGetInputName = 36, kSessionGetOutputName = 37,
  kCreateTensorWithDataAsOrtValue = 49, kIsTensor = 50, kGetTensorMutableData = 51,
  kCastTypeInfoToTensorInfo = 55, kGetOnnxTypeFromTypeInfo = 56, kGetTensorElementType = 60,
  kGetDimensionsCount = 61, kGetDimensions = 62, kGetSymbolicDimensions = 63,
  kGetTensorShapeElementCount = 64, kGetTensorTypeAndShape = 65, kGetValueType = 67,
  kCreateCpuMemoryInfo = 69, kAllocatorFree = 76, kGetAllocatorWithDefaultOptions = 78,
  kReleaseEnv = 92, kReleaseStatus = 93, kReleaseMemoryInfo = 94, kReleaseSession = 95, kReleaseValue = 96,
  kReleaseTypeInfo = 98, kReleaseTensorTypeAndShapeInfo = 99, kReleaseSessionOptions = 100,
  kAddSessionConfigEntry = 130, kCreateRunOptions = 39, kRunOptionsSetTerminate = 46, kReleaseRunOptions = 97,
  kDisablePerSessionThreads = 120, kCreateThreadingOptions = 121, kReleaseThreadingOptions = 122,
  kSetGlobalInterOpNumThreads = 148, kSetGlobalSpinControl = 149, kCreateEnvWithCustomLoggerAndGlobalThreadPools = 151,
};

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);
// Left incomplete because it is only handled through pointers; the runtime creates and releases
// it.
struct OrtThreadingOptions;
using CreateEnvWithCustomLoggerAndGlobalThreadPoolsFn = OrtStatus* (*)(LoggingFunction, void* param, int level,
                                                                       const char* logid, const OrtThreadingOptions*,
                                                                       OrtEnv** out);

// Object and function pointers do not convert into each other in ISO C++; copying the bits does.
template <class F>
void bind(F& fn, const void* table, size_t slot) {
  // The table is read as a plain array of pointers: with 8-byte pointers, slot 9 (Run) lies at
  // byte 72. The type of fn is taken on trust from the caller.
  std::memcpy(&fn, static_cast<const char*>(table) + slot * sizeof(void*), sizeof fn);
}
template <class F>
void bind_symbol(F& fn, void* symbol) {
  // The copy below is only meaningful if function and object pointers have the same size.
  static_assert(sizeof fn == sizeof symbol);
  std::memcpy(&fn, &symbol, sizeof fn);
}

// Reports a callback of ours that threw; never throws itself (the log may be what failed).
void report_callback_failure(std::string_view what, std::string_view reason) noexcept {
  // An exception leaving a noexcept function would end the process, so a failing log call is
  // swallowed here.
  try {
    log::error(kSessionTarget, "{} callback failed: {}", what, reason);
  } catch (...) {
  }
}

// Called by the runtime on any of its threads; nothing may unwind into it.
void forward_runtime_log(void*, int severity, const char* category, const char*, const char* code_location,
                         const char* message) noexcept {
  // Severity: 0 verbose, 1 info, 2 warning, 3 error, 4 fatal.
  auto level = severity >= 3 ? log::Level::Error
             : severity == 2 ? log::Level::Warn
                             : log::Level::Debug;
  // The message is formatted inside the guarded call, so an exception from formatting or logging
  // arises within the guard. Null strings are replaced by empty ones first, since fmt cannot
  // format a null char pointer.
  zandrel::run_guarded_c_callback(&report_callback_failure, "onnx runtime log", [&] {
    log::emit(level, kSessionTarget, "ONNX Runtime [{}] {}: {}", category ? category : "",
              code_location ? code_location : "", message ? message : "");
  });
}

// "1.24.1" gives {1, 24}: whatever follows the minor number is ignored. A null text, or one
// without two numbers such as "1", gives nullopt.
std::optional<std::pair<int, int>> parse_version(const char* text) {
  int major = 0;
  int minor = 0;
  if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) return std::nullopt;
  return std::pair{major, minor};
}

std::mutex& override_mutex() {
  // A local static is built on first use, so set_library_path also works while other globals are
  // still being initialised.
  static std::mutex m;
  return m;
}
// Read and written only with override_mutex held; the function itself takes no lock.
std::optional<std::string>& override_path() {
  static std::optional<std::string> p;
  return p;
}

// The environment with its shared pools, in a->env.
Result<void> shared_thread_pools_env(Api& a, const void* table) {
  // These five functions are needed only here, once per loaded library, so they stay local and are
  // not kept in the Api.
  OrtStatus* (*create_threading)(OrtThreadingOptions**) = nullptr;
  void (*release_threading)(OrtThreadingOptions*) = nullptr;
  OrtStatus* (*set_inter_op)(OrtThreadingOptions*, int) = nullptr;
  OrtStatus* (*set_spin)(OrtThreadingOptions*, int) = nullptr;
  CreateEnvWithCustomLoggerAndGlobalThreadPoolsFn create_env = nullptr;
  bind(create_threading, table, kCreateThreadingOptions);
  bind(release_threading, table, kReleaseThreadingOptions);
  bind(set_inter_op, table, kSetGlobalInterOpNumThreads);
  bind(set_spin, table, kSetGlobalSpinControl);
  bind(create_env, table, kCreateEnvWithCustomLoggerAndGlobalThreadPools);

  OrtThreadingOptions* raw = nullptr;
  ZN_TRY(a.check(create_threading(&raw)));
  // Releases the options on every way out, the failing ones included. create_env takes them as
  // const input, so they remain ours to release after it.
  std::unique_ptr<OrtThreadingOptions, void (*)(OrtThreadingOptions*)> threading(raw, release_threading);
  ZN_TRY(a.check(set_inter_op(raw, 1)));
  // Worker threads that spin between runs would keep a core busy while the app waits for the next
  // dictation; blocking costs a few microseconds per wake-up.
  ZN_TRY(a.check(set_spin(raw, 0)));
  constexpr int kLogWarning = 2;
  // Level 2 asks for warnings and anything more severe. The callback's parameter is null because
  // forward_runtime_log needs no state.
  return a.check(create_env(&forward_runtime_log, nullptr, kLogWarning, "sonolith", raw, &a.env));
}

// Opens one candidate and binds the table; `why` receives the reason on failure.
const Api* try_load(const std::string& path, std::string& why) {
  // Clears any older error, so the text read after a failed dlopen belongs to this attempt.
  dlerror();
  // RTLD_NOW resolves all functions at once, so an unresolved one fails here and not in the middle
  // of a run. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    why = e ? e : "cannot open";
    return nullptr;
  }
  // From here on the library stays loaded for the process: sessions and values refer into it.
  void* symbol = dlsym(handle, "OrtGetApiBase");
  if (!symbol) {
    why = fmt::format("{}: no OrtGetApiBase export (not an ONNX Runtime library)", path);
    dlclose(handle);
    return nullptr;
  }
  const OrtApiBase* (*get_api_base)() = nullptr;
  bind_symbol(get_api_base, symbol);
  const OrtApiBase* base = get_api_base();
  // Both the base and its function pointer are tested before the call; a null version then fails
  // in parse_version and is reported as "?".
  const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
  auto parsed = parse_version(version);
  // Pairs compare the major number first, then the minor: 1.9 is refused, while 1.24 and 2.0 pass.
  // A version that cannot be parsed is refused as well.
  if (!parsed || *parsed < std::pair{kMinMajor, kMinMinor}) {
    // The text has to be built before dlclose, because version points into the library's own
    // memory.
    why = fmt::format("{}: ONNX Runtime {} is too old (1.24 or later is needed)", path, version ? version : "?");
    dlclose(handle);
    return nullptr;
  }
  const void* table = base->GetApi(kApiVersion);
  if (!table) {
    why = fmt::format("{}: ONNX Runtime {} does not offer API version {}", path, version, kApiVersion);
    dlclose(handle);
    return nullptr;
  }

  auto* a = new Api{};  // lives for the process, like the library it points into
  // bind takes the function type from the Api field, so field and slot must name the same function
  // on each of these lines.
  bind(a->CreateStatus, table, kCreateStatus);
  bind(a->GetErrorCode, table, kGetErrorCode);
  bind(a->GetErrorMessage, table, kGetErrorMessage);
  bind(a->CreateSession, table, kCreateSession);
  bind(a->Run, table, kRun);
  bind(a->CreateSessionOptions, table, kCreateSessionOptions);
  bind(a->SetSessionExecutionMode, table, kSetSessionExecutionMode);
  bind(a->DisableCpuMemArena, table, kDisableCpuMemArena);
  bind(a->SetSessionGraphOptimizationLevel, table, kSetSessionGraphOptimizationLevel);
  bind(a->SetIntraOpNumThreads, table, kSetIntraOpNumThreads);
  bind(a->SessionGetInputCount, table, kSessionGetInputCount);
  bind(a->SessionGetOutputCount, table, kSessionGetOutputCount);
  bind(a->SessionGetInputTypeInfo, table, kSessionGetInputTypeInfo);
  bind(a->SessionGetOutputTypeInfo, table, kSessionGetOutputTypeInfo);
  bind(a->SessionGetInputName, table, kSessionGetInputName);
  bind(a->SessionGetOutputName, table, kSessionGetOutputName);
  bind(a->CreateTensorWithDataAsOrtValue, table, kCreateTensorWithDataAsOrtValue);
  bind(a->IsTensor, table, kIsTensor);
  bind(a->GetTensorMutableData, table, kGetTensorMutableData);
  bind(a->CastTypeInfoToTensorInfo, table, kCastTypeInfoToTensorInfo);
  bind(a->GetOnnxTypeFromTypeInfo, table, kGetOnnxTypeFromTypeInfo);
  bind(a->GetTensorElementType, table, kGetTensorElementType);
  bind(a->GetDimensionsCount, table, kGetDimensionsCount);
  bind(a->GetDimensions, table, kGetDimensions);
  bind(a->GetSymbolicDimensions, table, kGetSymbolicDimensions);
  bind(a->GetTensorShapeElementCount, table, kGetTensorShapeElementCount);
  bind(a->GetTensorTypeAndShape, table, kGetTensorTypeAndShape);
  bind(a->GetValueType, table, kGetValueType);
  bind(a->CreateCpuMemoryInfo, table, kCreateCpuMemoryInfo);
  bind(a->AllocatorFree, table, kAllocatorFree);
  bind(a->GetAllocatorWithDefaultOptions, table, kGetAllocatorWithDefaultOptions);
  bind(a->ReleaseEnv, table, kReleaseEnv);
  bind(a->ReleaseStatus, table, kReleaseStatus);
  bind(a->ReleaseMemoryInfo, table, kReleaseMemoryInfo);
  bind(a->ReleaseSession, table, kReleaseSession);
  bind(a->ReleaseValue, table, kReleaseValue);
  bind(a->ReleaseTypeInfo, table, kReleaseTypeInfo);
  bind(a->ReleaseTensorTypeAndShapeInfo, table, kReleaseTensorTypeAndShapeInfo);
  bind(a->ReleaseSessionOptions, table, kReleaseSessionOptions);
  bind(a->AddSessionConfigEntry, table, kAddSessionConfigEntry);
  bind(a->DisablePerSessionThreads, table, kDisablePerSessionThreads);
  bind(a->CreateRunOptions, table, kCreateRunOptions);
  bind(a->RunOptionsSetTerminate, table, kRunOptionsSetTerminate);
  bind(a->ReleaseRunOptions, table, kReleaseRunOptions);
  // This export is optional. Without it the field keeps the value Api{} gave it and loading goes
  // on.
  if (void* cpu = dlsym(handle, "OrtSessionOptionsAppendExecutionProvider_CPU")) {
    bind_symbol(a->AppendExecutionProviderCpu, cpu);
  }
  a->version = version;
  a->library_path = path;

  // The environment is a process-wide singleton inside the runtime: created once here, never released.
  // The engine's three networks run one after the other, never at once, so one intra-op pool serves
  // them all; pools of their own gave each an intra-op and an inter-op pool sized to the machine, six
  // pools of idle threads for runs of a few ms. An inter-op size of 1 makes no inter-op pool.
  auto status = shared_thread_pools_env(*a, table);
  constexpr int kArenaAllocator = 1;
  constexpr int kMemTypeDefault = 0;
  // Each step runs only if the one before succeeded, so status keeps the first error. tensor_over
  // uses this memory description for every tensor it makes.
  if (status) status = a->check(a->CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &a->cpu_memory));
  if (status) status = a->check(a->GetAllocatorWithDefaultOptions(&a->allocator));
  if (!status) {
    why = fmt::format("{}: {}", path, status.error().message());
    return nullptr;  // the half-built table is leaked on purpose: the runtime may still refer to it
  }
  log::info(kSessionTarget, "Using ONNX Runtime {} from {}", a->version, path);
  return a;
}

}  // namespace

// A null status means success. Any other is consumed here, so the caller must not use or release
// it afterwards.
Result<void> Api::check(OrtStatus* status) const {
  if (!status) return {};
  const char* message = GetErrorMessage(status);
  // Copied before the release because the message belongs to the status.
  std::string text = message ? message : "unknown ONNX Runtime error";
  ReleaseStatus(status);
  return inference_error(std::move(text));
}

// Only default_library_candidates reads this path, so a call made after api() has stored its
// result does not change which library is in use.
void set_library_path(std::string path) {
  std::lock_guard lock(override_mutex());
  override_path() = std::move(path);
}

std::vector<std::string> default_library_candidates() {
  {
    // The inner block ends the lock before the file system is touched.
    std::lock_guard lock(override_mutex());
    // A path that was set is the only candidate: if it cannot be loaded, the error names it and no
    // other library is used in its place.
    if (override_path()) return {*override_path()};
  }
  std::vector<std::string> out;
  std::error_code ec;
  // If the link cannot be read, the two places relative to the executable are left out and the
  // search goes on with the rest.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto dir = exe.parent_path();
    out.push_back((dir / kSoname).string());
    // For an executable in /opt/app/bin this gives /opt/app/lib/zandrel/libonnxruntime.so.1;
    // lexically_normal removes the ".." without looking at the disk.
    out.push_back((dir / ".." / "lib" / "zandrel" / kSoname).lexically_normal().string());
  }
#ifdef SONOLITH_BUILD_TREE_RUNTIME
  out.emplace_back(SONOLITH_BUILD_TREE_RUNTIME);
#endif
  // The bare name comes last, so a copy beside the application wins over one installed on the
  // system.
  out.emplace_back(kSoname);
  return out;
}

// The first candidate that loads wins and the later ones are not opened. If none does, the error
// lists one reason per candidate, in the order they were tried.
Result<const Api*> load_from(std::span<const std::string> candidates) {
  std::vector<std::string> reasons;
  for (const auto& path : candidates) {
    // A bare soname goes to the dynamic linker's search; a path that is not there needs no dlopen.
    if (path.find('/') != std::string::npos && !std::filesystem::exists(path)) {
      reasons.push_back(fmt::format("{}: not found", path));
      continue;
    }
    std::string why;
    if (const Api* a = try_load(path, why)) return a;
    reasons.push_back(std::move(why));
  }
  std::string text = "ONNX Runtime is not available (the Parakeet engine needs libonnxruntime.so.1, 1.24 or later)";
  for (const auto& r : reasons) text += fmt::format("; {}", r);
  return inference_error(std::move(text));
}

Result<const Api*> api() {
  // The static is initialised once, with concurrent first callers waiting for it. A failure is
  // kept too: the warning appears once, and later calls return the same error without searching
  // again.
  static const Result<const Api*> loaded = [] {
    auto r = load_from(default_library_candidates());
    if (!r) log::warn(kSessionTarget, "{}", r.error().message());
    return r;
  }();
  return loaded;
}

Result<RunOptions> RunOptions::create(const Api& api) {
  OrtRunOptions* out = nullptr;
  ZN_TRY(api.check(api.CreateRunOptions(&out)));
  return RunOptions(&api, out);
}

void RunOptions::terminate() const {
  // An object that holds no options has nothing to stop, so the call does nothing.
  if (!v_ || !api_) return;
  // infer calls this from a stop callback, which cannot return an error, so a failure is only
  // logged. The request stays set on the options, so later runs using them are refused as well.
  if (auto r = api_->check(api_->RunOptionsSetTerminate(v_)); !r)
    log::warn(kSessionTarget, "Could not stop a run: {}", r.error().message());
}

// The tensor refers to the caller's memory and copies nothing: data must stay in place as long as
// the value is used, and later writes to it are seen by the next run. bytes counts bytes, not
// elements, so 1280 floats are 5120.
Result<Value> tensor_over(const Api& api, ElementType type, void* data, size_t bytes, std::span<const int64_t> shape) {
  // An empty tensor still needs a non-null pointer.
  static float empty_anchor = 0.0f;
  // All empty tensors may share the one anchor, since with no elements nothing is read from it.
  if (!data) data = &empty_anchor;
  OrtValue* out = nullptr;
  ZN_TRY(api.check(api.CreateTensorWithDataAsOrtValue(api.cpu_memory, data, bytes, shape.data(), shape.size(),
                                                            static_cast<int>(type), &out)));
  return Value(&api, out);
}

const char* element_type_name(ElementType type) {
  switch (type) {
    case ElementType::Undefined: return "undefined";
    case ElementType::Float: return "float";
    case ElementType::UInt8: return "uint8";
    case ElementType::Int8: return "int8";
    case ElementType::UInt16: return "uint16";
    case ElementType::Int16: return "int16";
    case ElementType::Int32: return "int32";
    case ElementType::Int64: return "int64";
    case ElementType::String: return "string";
    case ElementType::Bool: return "bool";
    case ElementType::Float16: return "float16";
    case ElementType::Double: return "double";
    case ElementType::UInt32: return "uint32";
    case ElementType::UInt64: return "uint64";
  }
  // read_tensor casts the runtime's raw number to the enum, so a type without a name above can get
  // here.
  return "other";
}

// The view points into the tensor's own storage, so it is valid only as long as the value lives.
Result<TensorView<void>> read_tensor(const Api& api, const Value& value, ElementType expected) {
  int is_tensor = 0;
  ZN_TRY(api.check(api.IsTensor(value.get(), &is_tensor)));
  if (!is_tensor) return inference_error("Expected a tensor value");
  OrtTensorTypeAndShapeInfo* info = nullptr;
  ZN_TRY(api.check(api.GetTensorTypeAndShape(value.get(), &info)));
  // Frees the shape information on every return below, error or not.
  std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> owned(
      info, api.ReleaseTensorTypeAndShapeInfo);
  int type = 0;
  size_t rank = 0;
  size_t count = 0;
  ZN_TRY(api.check(api.GetTensorElementType(info, &type)));
  // Tested before any data pointer is handed out, because the caller reads the memory as the
  // expected type.
  if (type != static_cast<int>(expected)) {
    return inference_error(fmt::format("Expected a tensor of {} but got {}", element_type_name(expected),
                                       element_type_name(static_cast<ElementType>(type))));
  }
  ZN_TRY(api.check(api.GetDimensionsCount(info, &rank)));
  TensorView<void> view;
  // GetDimensions writes into storage the caller provides, so the vector gets its size first. A
  // scalar has rank 0 and an empty shape.
  view.shape.resize(rank);
  ZN_TRY(api.check(api.GetDimensions(info, view.shape.data(), rank)));
  // The product of the dimensions: [1, 1, 1, 8] gives 8, and a scalar gives 1.
  ZN_TRY(api.check(api.GetTensorShapeElementCount(info, &count)));
  void* data = nullptr;
  ZN_TRY(api.check(api.GetTensorMutableData(value.get(), &data)));
  view.data = data;
  view.size = count;
  return view;
}

}  // namespace sonolith::onnx::runtime
