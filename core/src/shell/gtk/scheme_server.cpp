/*
 * Answers WebKit's requests for the page scheme from memory. Registration hands WebKit a callback
 * and a bare pointer to the asset server; each request then passes its path to that server, and
 * the result goes back as a stream with status 200, a content type and, where the server supplies
 * one, a policy header. Failures finish the request with an error instead.
 */
#include "shell/gtk/scheme_server.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "base/c_callback.hpp"
#include "shell/app_info.hpp"
#include "shell/asset_server.hpp"

namespace zandrel::shell {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const bool served = guard_c_callback("page request", [&] {
    auto* server = static_cast<AssetServer*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = server->serve(path ? path : "");
    if (!response) {
      finish_with_error(request, response.error().text().c_str());
      return;
    }
    // Read before the move below, which leaves the source string's length unspecified.
    const auto size = static_cast<gssize>(response->body.size());
    // The bytes point into this heap string without copying it; the free function deletes it when
    // the last reference to them goes, which may be after this callback returns.
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
    webkit_uri_scheme_response_set_status(reply, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (response->content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
    // The reply takes over the headers, so they are not released here, unlike the stream and the
    // reply.
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
  });
  // A request left unfinished would keep the page waiting for good.
  if (!served) finish_with_error(request, "the page request failed");
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, AssetServer& server) {
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_request, &server, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
}

}  // namespace zandrel::shell
