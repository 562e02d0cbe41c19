// Answers the windows' requests on the app-content origin from the embedded table.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/asset_table.h"
#include "shell/shell.h"

namespace workers::config {

// The answer to one request URL: the asset, the entry document for a route that
// names no asset, or 500 "asset not found: <path>" when even that is missing.
// Runs on a worker thread: decoding a large asset never holds the main thread.
shell::AppResponse serve_app_request(const asset_source& assets, const AppConfig& config, std::string_view url);
// The answer to a request of the windows: GET as above, HEAD the same without its body,
// and 405 for every other method. Every answer carries "X-Content-Type-Options: nosniff"
// and every "text/html" answer the content-security policy.
shell::AppResponse serve_app(const asset_source& assets, const AppConfig& config, const shell::AppRequest& request);

// The content type of an answer: its leading bytes when they identify it (never for
// ".svg"), else the extension of the requested path.
std::string content_type_for(std::span<const uint8_t> body, std::string_view path);

// Percent-decodes `text`; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view text);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace workers::config
