#pragma once
// What the loopback callback server answers, byte for byte: "HTTP/1.1 400 Bad Request…Invalid auth
// callback" for a request that is not a callback; 200 with the signed-in page; 200 with the page of a
// sign-in that did not complete; 400 with the page for a callback of another sign-in. The pages are
// self-contained and carry only our own fixed texts, never anything of the request or of the service.

#include <string>

namespace zandrel::auth::service {

std::string refusal_response();
std::string signed_in_page();
std::string success_response();
std::string not_completed_response();
std::string wrong_state_response();

}  // namespace zandrel::auth::service
