// Linux keeps no microphone consent store: no value is ever reported, so access is never denied by it.

#include "platform/consent.hpp"

namespace zandrel::platform {

namespace {

class LinuxConsentSource final : public ConsentSource {
 public:
  std::optional<std::string> read_consent_value(ConsentScope) override { return std::nullopt; }
  Status open_privacy_settings() override {
    return fail(Error(std::string("this system has no microphone privacy settings"), ErrorKind::Unavailable));
  }
};

}  // namespace

std::unique_ptr<ConsentSource> create_system_consent_source() { return std::make_unique<LinuxConsentSource>(); }

}  // namespace zandrel::platform
