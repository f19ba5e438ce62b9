/*
 * Tests a URI against the page origin, refusing longer hosts such as "localhost2" that merely
 * share the prefix.
 */
#include "shell/app_info.hpp"

namespace zandrel::shell {

bool is_own_page(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace zandrel::shell
