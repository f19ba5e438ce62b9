#include "shell/content_policy.hpp"

#include <array>

namespace zandrel::shell {
namespace {

// Remote origins the pages may reach: the maker's API, web and web-app origins and the crash-report
// ingest hosts. The fonts are our own files; the web-font host stays admitted for styles that name it.
constexpr std::array<PolicyDirective, 6> kDirectives{{
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' asset: https://asset.localhost blob: data:"},
    {"font-src", "'self' https://fonts.gstatic.com"},
    {"connect-src", "'self' https://api.zandrel.app https://zandrel.app https://app.zandrel.app https://*.ingest.sentry.io"},
}};

bool has_source(std::string_view sources, std::string_view wanted) {
  std::size_t at = 0;
  while (at <= sources.size()) {
    std::size_t end = sources.find(' ', at);
    if (end == std::string_view::npos) end = sources.size();
    if (sources.substr(at, end - at) == wanted) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::span<const PolicyDirective> base_policy_directives() { return kDirectives; }

std::string base_content_policy() { return page_content_policy({}, {}); }

std::string page_content_policy(std::span<const std::string_view> script_hashes,
                                std::span<const std::string_view> inline_script_hashes) {
  std::string out;
  for (const auto& d : kDirectives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
    if (d.name != "script-src" || (script_hashes.empty() && inline_script_hashes.empty())) continue;
    if (!has_source(d.sources, "'self'")) out += " 'self'";
    for (auto h : script_hashes) (out += ' ') += h;
    for (auto h : inline_script_hashes) (out += ' ') += h;
  }
  return out;
}

}  // namespace zandrel::shell
