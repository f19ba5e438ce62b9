#pragma once
// The pages' own scheme (app_info.hpp) on the shell's web context: each request is answered from the
// embedded assets by the shell's asset server, HTML with our content-security policy. Main thread.

typedef struct _WebKitWebContext WebKitWebContext;  // NOLINT

namespace zandrel::shell {

class AssetServer;

// Registers the scheme with `context`, as a secure and CORS-enabled one; `server` outlives the context.
void register_page_scheme(WebKitWebContext* context, AssetServer& server);

}  // namespace zandrel::shell
