#pragma once
// A URL opener for tests: records every address and can hand it to a scripted "browser".

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace zandrel::platform {

class FakeUrlOpener final : public UrlOpener {
 public:
  // Refuses what the real opener refuses; otherwise records the address and calls the browser hook.
  Status open(std::string_view url) override;

  void set_browser(std::function<void(const std::string&)> browser);
  void fail_with(std::optional<Error> error);
  [[nodiscard]] std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::function<void(const std::string&)> browser_;
  std::optional<Error> failure_;
};

}  // namespace zandrel::platform
