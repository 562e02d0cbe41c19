// Reading and answering WebKit's custom-scheme requests (main thread only).
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace workers::shell::gtk {

// The request's header fields, names in lower case.
Headers request_headers(WebKitURISchemeRequest* request);
void finish_now(WebKitURISchemeRequest* request, const AppResponse& response);

}  // namespace workers::shell::gtk
