// The command endpoint's transport: pages POST to "<ipc scheme>://localhost/<command>".
// Who may run what is decided by the shell's command endpoint from the request's Origin
// header; the calling window is the view the request came from, never what the page says.
#include "shell/gtk/platform.h"
#include "shell/gtk/scheme_request.h"
#include "shell/ipc_body.h"

namespace workers::shell::gtk {

namespace {

AppResponse json_response(int status, const Json& value, const std::string& origin) {
  AppResponse response;
  response.status = status;
  response.content_type = "application/json";
  // Only our own pages may read answers; a foreign page's request never sees one.
  response.headers = {{"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}};
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  response.body.assign(text.begin(), text.end());
  return response;
}

// Blocking reads: only ever called on a worker thread.
Result<RawBody> read_stream(GInputStream* stream, std::size_t limit) {
  auto body = read_body(
      [stream](uint8_t* buffer, std::size_t size) -> Result<std::size_t> {
        GError* error = nullptr;
        gssize got = g_input_stream_read(stream, buffer, size, nullptr, &error);
        if (got < 0) {
          std::string text = error ? error->message : "unknown error";
          g_clear_error(&error);
          return fail(text);
        }
        return static_cast<std::size_t>(got);
      },
      limit);
  g_input_stream_close(stream, nullptr, nullptr);
  return body;
}

}  // namespace

void GtkShell::on_ipc_request(WebKitURISchemeRequest* request) {
  const std::string origin = context().app_origin();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string verb = method ? method : "GET";
  g_object_ref(request);
  if (verb == "OPTIONS") {
    // The preflight of a call with its own headers: allowed for our origin only.
    Headers headers = request_headers(request);
    AppResponse response;
    response.status = 204;
    response.headers = {{"Access-Control-Allow-Origin", origin},
                        {"Access-Control-Allow-Methods", "POST"},
                        {"Access-Control-Max-Age", "600"}};
    if (auto it = headers.find("access-control-request-headers"); it != headers.end())
      response.headers["Access-Control-Allow-Headers"] = it->second;
    finish_request(request, std::move(response));
    return;
  }
  if (verb != "POST") {
    finish_request(request, json_response(405, Json("commands are sent with POST"), origin));
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string encoded = path ? path : "";
  if (!encoded.empty() && encoded.front() == '/') encoded.erase(0, 1);
  char* command = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!command || encoded.empty()) {
    g_free(command);
    finish_request(request, json_response(400, Json("the request names no command"), origin));
    return;
  }

  Invocation invocation;
  invocation.command = command;
  g_free(command);
  invocation.headers = request_headers(request);
  if (auto it = invocation.headers.find("origin"); it != invocation.headers.end()) invocation.origin = it->second;
  WindowEntry* entry = entry_for_view(webkit_uri_scheme_request_get_web_view(request));
  invocation.window_label = entry ? entry->label : "";
  // The reply may come from a task on a worker; finish_request takes it to the main thread.
  invocation.reply = Reply([this, request, origin](bool ok, const Json& value) {
    finish_request(request, json_response(ok ? 200 : 400, value, origin));
  });

  // Only the app's own pages can pass the authority, so any other caller is refused by it
  // without one byte of its body being read, however large the body is.
  GInputStream* stream = invocation.origin == origin ? webkit_uri_scheme_request_get_http_body(request) : nullptr;
  if (!stream) {
    auto body = decode_body(invocation.headers, {});
    invocation.body = body.ok() ? std::move(*body) : InvokeBody(Json::object());
    dispatch_invocation(std::move(invocation));
    return;
  }

  // Reading and parsing a large body must not hold the loop: both happen on a worker, and
  // only the dispatch comes back to the main thread.
  const std::size_t limit = body_limit(invocation.headers);
  spawn([this, stream, limit, invocation = std::move(invocation)]() mutable {
    auto raw = read_stream(stream, limit);
    g_object_unref(stream);
    if (!raw.ok()) return invocation.reply.reject(raw.error());
    auto body = decode_body(invocation.headers, std::move(*raw));
    if (!body.ok()) return invocation.reply.reject(body.error());
    invocation.body = std::move(*body);
    // A loop that has ended drops the job; its reply is then rejected and never delivered.
    (void)run_on_main_thread([this, invocation = std::move(invocation)]() mutable {
      guarded([&] { dispatch_invocation(std::move(invocation)); });
    });
  });
}

}  // namespace workers::shell::gtk
