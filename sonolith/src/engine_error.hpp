#pragma once
// EngineError: the error of every sonolith operation, and Result<T>, its value-or-error wrapper.
//
// Callers show `display()`: a kind's prefix ("inference error: …") followed by the carried text. An
// input/output error (`Io`) and `Other` show their own text alone. Every ONNX Runtime failure is an
// `Inference` error carrying the runtime's message; vocabulary problems are `Io` errors.

#include <expected>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace sonolith {

// The operating-system error class an `Io` error carries, in the spirit of errno classes.
enum class IoErrorKind { NotFound, PermissionDenied, InvalidData, Other };

class EngineError {
 public:
  enum class Kind { ModelNotFound, Inference, Audio, Config, Io, Other };

  static EngineError model_not_found(std::string m) { return {Kind::ModelNotFound, std::move(m)}; }
  static EngineError inference(std::string m) { return {Kind::Inference, std::move(m)}; }
  static EngineError audio(std::string m) { return {Kind::Audio, std::move(m)}; }
  static EngineError config(std::string m) { return {Kind::Config, std::move(m)}; }
  static EngineError io(IoErrorKind k, std::string m) { return {Kind::Io, std::move(m), k}; }
  static EngineError other(std::string m) { return {Kind::Other, std::move(m)}; }
  // An `Io` error from an errno value: "<strerror text> (os error N)".
  static EngineError from_errno(int errno_value);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The carried text, without the kind's prefix.
  [[nodiscard]] const std::string& message() const { return message_; }
  // Meaningful for `Io` errors only.
  [[nodiscard]] IoErrorKind io_kind() const { return io_kind_; }
  // The text callers show.
  [[nodiscard]] std::string display() const;

 private:
  EngineError(Kind k, std::string m, IoErrorKind io = IoErrorKind::Other)
      : kind_(k), message_(std::move(m)), io_kind_(io) {}
  Kind kind_;
  std::string message_;
  IoErrorKind io_kind_;
};

// The project's shared [[nodiscard]] result, failing with an EngineError; ZN_TRY and ZN_TRY_ASSIGN
// propagate it.
template <class T>
using Result = zandrel::Result<T, EngineError>;

inline std::unexpected<EngineError> fail(EngineError e) { return std::unexpected<EngineError>(std::move(e)); }
inline std::unexpected<EngineError> inference_error(std::string m) { return fail(EngineError::inference(std::move(m))); }

}  // namespace sonolith
