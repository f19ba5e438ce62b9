#pragma once
// The content-security policy of our pages.
//
// `base_content_policy()` is the policy every page starts from: six directives in a fixed order
// (default-src, script-src, style-src, img-src, font-src, connect-src), joined by "; ", sources
// separated by single spaces. `page_content_policy` adds a page's hash sources to script-src (making
// sure it holds 'self') and leaves every other directive as it is, so style-src keeps its
// 'unsafe-inline'.

#include <span>
#include <string>
#include <string_view>

namespace zandrel::shell {

struct PolicyDirective {
  std::string_view name;
  std::string_view sources;  // space-separated
};

// The directives of the base policy, in order.
std::span<const PolicyDirective> base_policy_directives();

// The base policy as one header value.
std::string base_content_policy();

// The policy sent with an HTML page: the base policy with `script_hashes` and then
// `inline_script_hashes` appended to script-src.
std::string page_content_policy(std::span<const std::string_view> script_hashes,
                                std::span<const std::string_view> inline_script_hashes);

}  // namespace zandrel::shell
