#pragma once
// Attaching a JSON body to an HTTP request that is still being built.
//
// The records of this area do not know the HTTP client. Any request type works that offers:
//   bool failed() const;                                   // building it went wrong earlier
//   bool has_header(std::string_view name) const;          // header names compare case-insensitively
//   void add_header(std::string_view name, std::string_view value);
//   void set_body(std::string body);                       // replaces any earlier body
// A request that already failed comes back untouched; otherwise "Content-Type: application/json" is
// added unless the request already names a content type, and the JSON text becomes the body.

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

namespace zandrel::wire {

template <class R>
concept RequestUnderConstruction = requires(R& r, const R& cr, std::string_view sv, std::string body) {
  { cr.failed() } -> std::convertible_to<bool>;
  { cr.has_header(sv) } -> std::convertible_to<bool>;
  r.add_header(sv, sv);
  r.set_body(std::move(body));
};

inline constexpr std::string_view kContentType = "Content-Type";
inline constexpr std::string_view kJsonContentType = "application/json";

template <RequestUnderConstruction R>
R attach_json_body(R request, std::string body) {
  if (request.failed()) return request;
  if (!request.has_header(kContentType)) request.add_header(kContentType, kJsonContentType);
  request.set_body(std::move(body));
  return request;
}

}  // namespace zandrel::wire
