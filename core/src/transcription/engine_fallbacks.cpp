// Loaders for the engines this build leaves out: they fail with a clear text instead of a link error.
#include "transcription/backend.hpp"

namespace zandrel::transcription {

#if !ZN_WITH_WHISPER
Result<TranscriptionBackend::Local> load_whisper_engine(const std::filesystem::path&, LocalModel) {
  return fail("Failed to load Whisper model: this build has no Whisper engine", ErrorKind::Unavailable);
}
#endif

#if !ZN_WITH_PARAKEET
Result<TranscriptionBackend::Local> load_parakeet_engine(const std::filesystem::path&) {
  return fail("Failed to load Parakeet model: this build has no Parakeet engine", ErrorKind::Unavailable);
}
#endif

}  // namespace zandrel::transcription
