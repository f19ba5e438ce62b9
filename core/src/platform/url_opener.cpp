/*
 * Tests an address as plain text, first its scheme, then each byte; nothing is parsed further.
 */
#include "platform/url_opener.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace zandrel::platform {

bool is_openable_url(std::string_view url) {
  auto lower_starts = [&](std::string_view prefix) {
    return url.size() > prefix.size() && strings::iequals_ascii(url.substr(0, prefix.size()), prefix);
  };
  if (!lower_starts("http://") && !lower_starts("https://")) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

}  // namespace zandrel::platform
