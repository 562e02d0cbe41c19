// The command endpoint's transport: pages POST to "<ipc scheme>://localhost/<command>".
// Who may run what is decided by the shell's command endpoint from the request's Origin
// header; the calling window is the view the request came from, never what the page says.
#include "shell/gtk/platform.h"
#include "shell/gtk/scheme_request.h"

namespace workers::shell::gtk {

namespace {

constexpr gsize kBodyChunk = 64 * 1024;

struct BodyRead {
  GtkShell* shell;
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  std::vector<uint8_t> data;
  ~BodyRead() { g_object_unref(stream); }
};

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

void read_next_chunk(BodyRead* read);

void on_chunk(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GtkShell* shell = read->shell;
  shell->guarded([&] {
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(read->stream, result, &error);
    if (!bytes) {
      std::string text = error ? error->message : "unknown error";
      g_clear_error(&error);
      shell->finish_request(read->request, json_response(400, Json("cannot read the request body: " + text),
                                                         shell->context().app_origin()));
      return;
    }
    gsize size = 0;
    auto* chunk = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
    if (size > 0) read->data.insert(read->data.end(), chunk, chunk + size);
    g_bytes_unref(bytes);
    if (size > 0) {
      read_next_chunk(read.release());
      return;
    }
    shell->dispatch_ipc(read->request, std::move(read->data));
  });
}

void read_next_chunk(BodyRead* read) {
  g_input_stream_read_bytes_async(read->stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk, read);
}

std::string media_type(const Headers& headers) {
  auto it = headers.find("content-type");
  if (it == headers.end()) return "";
  std::string type = it->second.substr(0, it->second.find(';'));
  type.erase(0, type.find_first_not_of(" \t"));
  type.erase(type.find_last_not_of(" \t") + 1);
  for (char& c : type) c = static_cast<char>(g_ascii_tolower(c));
  return type;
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
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) {
    dispatch_ipc(request, {});
    return;
  }
  read_next_chunk(new BodyRead{this, request, stream, {}});
}

void GtkShell::dispatch_ipc(WebKitURISchemeRequest* request, std::vector<uint8_t> body) {
  const std::string origin = context().app_origin();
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

  if (media_type(invocation.headers) == "application/json") {
    Json args = body.empty() ? Json::object() : Json::parse(body.begin(), body.end(), nullptr, false);
    if (args.is_discarded()) {
      finish_request(request, json_response(400, Json("the request body is not valid JSON"), origin));
      return;
    }
    invocation.body = std::move(args);
  } else {
    invocation.body = std::move(body);
  }

  // The reply may come from a task on a worker; finish_request takes it to the main thread.
  invocation.reply = Reply([this, request, origin](bool ok, const Json& value) {
    finish_request(request, json_response(ok ? 200 : 400, value, origin));
  });
  dispatch_invocation(std::move(invocation));
}

}  // namespace workers::shell::gtk
