#include "platform/url_opener.hpp"

#include <algorithm>
#include <cctype>

namespace zandrel::platform {

bool is_openable_url(std::string_view url) {
  auto lower_starts = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (!lower_starts("http://") && !lower_starts("https://")) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

}  // namespace zandrel::platform
