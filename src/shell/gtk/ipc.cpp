// The command endpoint's transport: pages POST to "<ipc scheme>://localhost/<command>".
// Who may run what is decided by the shell's command endpoint from the request's Origin
// header; the calling window is the view the request came from, never what the page says.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <optional>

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

// A body up to this size that the engine already holds is read and parsed on the main
// thread: a trip to a worker and back would cost more than the reading. Anything longer, or
// not at hand yet, goes on to a worker with what was read so far.
constexpr std::size_t kMainThreadBody = 64 * 1024;

struct BodyAtHand {
  RawBody bytes;
  bool whole = false;  // the stream ended within kMainThreadBody bytes
  std::optional<std::string> error;
};

// Reads without blocking, at most kMainThreadBody + 1 bytes: safe on the main thread.
BodyAtHand read_at_hand(GInputStream* stream) {
  BodyAtHand out;
  if (!G_IS_POLLABLE_INPUT_STREAM(stream) || !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream)))
    return out;
  auto* pollable = G_POLLABLE_INPUT_STREAM(stream);
  // Most bodies are a few bytes: read through a small buffer rather than clear 64 KiB each call.
  uint8_t chunk[8192];
  while (out.bytes.size() <= kMainThreadBody) {
    const std::size_t room = std::min(sizeof chunk, kMainThreadBody + 1 - out.bytes.size());
    GError* error = nullptr;
    gssize got = g_pollable_input_stream_read_nonblocking(pollable, chunk, room, nullptr, &error);
    if (got < 0) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
        out.error = std::string("cannot read the request body: ") + (error ? error->message : "unknown error");
      g_clear_error(&error);
      return out;
    }
    if (got == 0) {
      out.whole = true;
      return out;
    }
    out.bytes.insert(out.bytes.end(), chunk, chunk + got);
  }
  return out;
}

// Blocking reads: only ever called on a worker thread. `start` is what was read already.
Result<RawBody> read_stream(GInputStream* stream, std::size_t limit, RawBody start) {
  std::size_t served = 0;
  auto body = read_body(
      [stream, &start, &served](uint8_t* buffer, std::size_t size) -> Result<std::size_t> {
        if (served < start.size()) {
          const std::size_t n = std::min(size, start.size() - served);
          std::memcpy(buffer, start.data() + served, n);
          served += n;
          return n;
        }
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
  // Two fields decide how a call is taken; the whole map only goes to commands that read it.
  // Repeated fields combine as HTTP defines, as in the whole map.
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (reads_headers(invocation.command)) {
    invocation.headers = request_headers(request);
  } else if (const char* type = soup ? soup_message_headers_get_list(soup, "Content-Type") : nullptr) {
    invocation.headers.emplace("content-type", type);
  }
  if (const char* from = soup ? soup_message_headers_get_list(soup, "Origin") : nullptr) invocation.origin = from;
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

  // The usual call: a few bytes of arguments the engine already holds, dispatched at once.
  BodyAtHand at_hand = read_at_hand(stream);
  if (at_hand.error || at_hand.whole) {
    g_input_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (at_hand.error) return invocation.reply.reject(*at_hand.error);
    auto body = decode_body(invocation.headers, std::move(at_hand.bytes));
    if (!body.ok()) return invocation.reply.reject(body.error());
    invocation.body = std::move(*body);
    dispatch_invocation(std::move(invocation));
    return;
  }

  // Reading and parsing a large body must not hold the loop: both happen on a worker, and
  // only the dispatch comes back to the main thread.
  const std::size_t limit = body_limit(invocation.headers);
  spawn([this, stream, limit, start = std::move(at_hand.bytes), invocation = std::move(invocation)]() mutable {
    auto raw = read_stream(stream, limit, std::move(start));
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
