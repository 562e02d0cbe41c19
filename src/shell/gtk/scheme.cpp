// The app-content scheme: every request is answered by the context's `serve` on a worker
// thread and finished on the main thread, where WebKit wants it.
#include <libsoup/soup.h>

#include "shell/gtk/platform.h"
#include "shell/gtk/scheme_request.h"

namespace workers::shell::gtk {

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  soup_message_headers_foreach(
      soup,
      [](const char* name, const char* value, gpointer data) {
        auto& out = *static_cast<Headers*>(data);
        std::string key = name;
        for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
        auto [it, inserted] = out.emplace(key, value);
        // Repeated fields combine as HTTP defines.
        if (!inserted) it->second += ", " + std::string(value);
      },
      &headers);
  return headers;
}

void finish_now(WebKitURISchemeRequest* request, const AppResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // No answer of ours is ever re-typed by the engine: an error text stays text, JSON stays JSON.
  if (!soup_message_headers_get_one(headers, "X-Content-Type-Options"))
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The MIME type alone does not show in the page's view of the headers.
  if (!response.content_type.empty() && !soup_message_headers_get_one(headers, "Content-Type"))
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

void GtkShell::finish_request(WebKitURISchemeRequest* request, AppResponse response) {
  if (is_main_thread()) {
    finish_now(request, response);
    g_object_unref(request);
    return;
  }
  // A loop that has ended drops the job with the request in it: the process is ending anyway.
  (void)run_on_main_thread([this, request, response = std::move(response)] {
    guarded([&] { finish_now(request, response); });
    g_object_unref(request);
  });
}

void GtkShell::on_app_request(WebKitURISchemeRequest* request) {
  AppRequest app_request;
  app_request.uri = webkit_uri_scheme_request_get_uri(request);
  // The scheme carries the app's origin only: another host under it ("<scheme>://other/")
  // is no page of ours and is served nothing.
  if (!context().is_app_page(app_request.uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the app's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  app_request.method = method ? method : "GET";
  app_request.headers = request_headers(request);
  g_object_ref(request);
  spawn([this, request, app_request = std::move(app_request)] {
    AppResponse response;
    try {
      if (context().serve) {
        response = context().serve(app_request);
      } else {
        response.status = 404;
      }
    } catch (const std::exception& e) {
      response = AppResponse{};
      response.status = 500;
      response.content_type = "text/plain";
      std::string text = std::string("cannot serve the request: ") + e.what();
      response.body.assign(text.begin(), text.end());
    }
    finish_request(request, std::move(response));
  });
}

}  // namespace workers::shell::gtk
