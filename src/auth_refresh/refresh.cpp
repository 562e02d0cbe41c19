/*
 * Checks an interface's token request, then, holding the process-wide async lock of RefreshState,
 * either replays a recent rotation or posts the request to the auth service with the newest token
 * of the recorded chain. refresh_auth_session validates in a fixed order and answers each failure
 * at once: the URL through curl's parser, the body through the strict JSON reader, the origin and
 * path against RefreshPolicy, then the presence of a refresh token. refresh_under_lock walks the
 * Rotations map, writes the refresh log, performs the HTTP exchange, records a successful rotation
 * under the token it sent, and reports 4xx answers.
 */
#include "auth_refresh/refresh.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "config/build_settings.h"
#include "shell/json_text.h"

namespace workers::auth_refresh {

namespace {

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Copies the part out of curl's buffer and then frees that buffer; a curl error or a null result,
// such as asking for the query of a URL that has none, comes back as none.
std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Returns the digit's value, or -1 for anything that is not hexadecimal, which form_decode reads
// as "not an escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form-urlencoded query: "+" is a space, valid escapes decoded.
std::string form_decode(std::string_view text) {
  std::string out;
  // For example "a%2Bb+c" decodes to "a+b c"; a "%" without two hex digits after it, as in "%4" or
  // "%zz", is kept as written.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits on "&" and decodes each name and value before comparing, so "grant%5Ftype=refresh_token"
// matches the name "grant_type". A piece without "=" has an empty value, and the empty pieces
// between "&&" are skipped.
bool query_has_pair(std::string_view query, std::string_view name, std::string_view value) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view n = piece.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      if (form_decode(n) == name && form_decode(v) == value) return true;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return false;
}

bool allowed_origin(const RefreshUrl& url, const RefreshPolicy& policy) {
  if (policy.allow_loopback && (url.host == "127.0.0.1" || url.host == "localhost") &&
      (url.scheme == "http" || url.scheme == "https"))
    return true;
  for (const std::string& origin : policy.allowed_origins) {
    auto allowed = parse_refresh_url(origin);
    if (allowed.ok() && allowed->scheme == url.scheme && allowed->host == url.host && allowed->port == url.port)
      return true;
  }
  return false;
}

// The refresh token a token request or answer carries.
template <class Body>
std::optional<std::string> refresh_token_in(const Body& body) {
  // Only a string member counts: a missing, null or numeric "refresh_token" gives none.
  if (!body.is_object()) return std::nullopt;
  auto found = body.find("refresh_token");
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->template get<std::string>();
}

// The interface's token request body, read as strictly as a command body is; written back
// with its members in ascending order of their names.
Result<nlohmann::json> read_request_body(const std::string& text) {
  // The error text built below uses only the fault's kind and byte offset.
  auto read = shell::read_json_text(text);
  if (auto* value = std::get_if<shell::Json>(&read)) return nlohmann::json(*value);
  // The reader's own messages quote the input, which holds the token: say it in our words.
  const auto& fault = std::get<shell::JsonTextFault>(read);
  using Kind = shell::JsonTextFault::Kind;
  std::string why;
  switch (fault.kind) {
    case Kind::NotJson: why = "at byte " + std::to_string(fault.byte); break;
    case Kind::Nul: why = "it holds a NUL byte"; break;
    case Kind::ByteOrderMark: why = "it begins with a byte-order mark"; break;
    case Kind::RepeatedKey: why = "a key appears twice in one object"; break;
    case Kind::TooDeep: why = "it nests deeper than " + std::to_string(shell::kMaxJsonDepth) + " levels"; break;
  }
  return fail("the request body is not JSON (" + why + ")");
}

// The broker's answer once it holds the lock (steps 8 to 18 of a refresh).
Result<RefreshReply> refresh_under_lock(RefreshState& state, const RefreshRequest& request, const RefreshUrl& url,
                                        nlohmann::json body, const std::string& presented,
                                        const RefreshEnvironment& env, const Clock& clock) {
  Rotations& rotations = state.rotations;
  // newest matters only when the presented token is not itself a key; it marks a token that came
  // out of a recorded rotation, as against one this process never saw.
  bool newest = std::any_of(rotations.begin(), rotations.end(),
                            [&](const auto& entry) { return entry.second.new_refresh_token == presented; });

  std::string current = presented;
  uint32_t hops = 0;
  const RotationRecord* last = nullptr;
  // Follows sent-token to new-token links, starting at the presented token. With {A→B, B→C},
  // presenting A ends at C with hops 2, and last is the record of B. The hop cap ends the walk
  // even if the links form a cycle.
  for (uint32_t lookup = 0; lookup < MAX_CHAIN_HOPS; ++lookup) {
    auto found = rotations.find(current);
    if (found == rotations.end()) break;
    last = &found->second;
    current = found->second.new_refresh_token;
    ++hops;
  }
  std::string note = hops >= 1 ? std::to_string(hops) + " rotation(s) behind" : newest ? "newest" : "unseen by this run";

  auto now = clock.now();
  // Replays only when at least one link was followed and that rotation is younger than
  // ROTATION_REUSE_WINDOW. The stored answer is returned with status 200 and nothing is sent, so
  // windows presenting the same old token within a minute all get the same new token.
  if (last && now - last->rotated_at < ROTATION_REUSE_WINDOW) {
    RefreshReply reused{200, last->response_body};
    refresh_log_push(state.log, request.window, std::move(note), "reused the last rotation", now);
    return reused;
  }

  // Sends the end of the chain in place of the presented token; when no link was recorded, current
  // is still the presented token.
  body["refresh_token"] = current;
  http::Request post;
  post.method = "POST";
  post.url = url.text;
  post.headers.emplace_back("Content-Type", "application/json");
  if (request.apikey) post.headers.emplace_back("apikey", *request.apikey);
  if (request.authorization) post.headers.emplace_back("Authorization", *request.authorization);
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing during the dump.
  post.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  post.timeouts = env.timeouts;

  bool reading_failed = false;
  auto answered = http::perform(post, &reading_failed);
  if (!answered.ok()) {
    // A body that broke off after the status: the token went out, so "not sent" would mislead.
    if (!reading_failed)
      refresh_log_push(state.log, request.window, std::move(note), "not sent: " + answered.error(), clock.now());
    return std::move(answered).take_error();
  }
  // A status outside 0..65535 is pinned to the nearest bound before it is narrowed.
  uint16_t status = static_cast<uint16_t>(std::clamp<long>(answered->status, 0, 65535));
  std::string text = http::lossy_utf8(answered->body);
  refresh_log_push(state.log, request.window, std::move(note), "sent: " + std::to_string(status), clock.now());

  // A rotation is recorded only when a 200 body parses and carries a string refresh_token. It is
  // keyed by current, the token actually sent, so the next walk continues from it. When the map is
  // full, the entry with the earliest rotated_at is evicted first, so the map never exceeds
  // MAX_ROTATIONS.
  if (status == 200) {
    if (auto fresh = refresh_token_from_body(text)) {
      if (rotations.size() >= MAX_ROTATIONS) {
        if (auto oldest = oldest_rotation(rotations)) rotations.erase(*oldest);
      }
      rotations.insert_or_assign(current, RotationRecord{std::move(*fresh), text, clock.now()});
    }
  } else if (status >= 400 && status <= 499) {
    // Any 4xx is reported along with the log so far, which includes this exchange's "sent" entry;
    // every other status is only passed back.
    report_refresh_rejected(env.reporter, state.log, request.window, request.user_id, status, text, clock.now());
  }
  return RefreshReply{status, std::move(text)};
}

}  // namespace

// ordered_json keeps "status" ahead of "body" in the output.
nlohmann::ordered_json serialize_refresh_reply(const RefreshReply& reply) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["status"] = reply.status;
  json["body"] = reply.body;
  return json;
}

RefreshPolicy RefreshPolicy::for_build() {
  RefreshPolicy policy;
  policy.allowed_origins = {config::build_settings::kAuthServiceOrigin};
#ifdef WORKERS_DEV_BUILD
  // Development builds also accept loopback hosts on any port.
  policy.allow_loopback = true;
#endif
#ifdef WORKERS_TEST_AUTH_ORIGIN
  // Builds made with the tests only: the end-to-end tests stand a loopback auth service of
  // their own in for the real one. Nothing but a loopback origin is taken from here.
  if (const char* origin = std::getenv(kTestAuthOriginVariable)) {
    auto url = parse_refresh_url(origin);
    if (url.ok() && (url->scheme == "http" || url->scheme == "https") &&
        (url->host == "127.0.0.1" || url->host == "localhost"))
      policy.allowed_origins.emplace_back(origin);
  }
#endif
  return policy;
}

Result<RefreshUrl> parse_refresh_url(const std::string& text) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) return fail("out of memory");
  // CURLU_NON_SUPPORT_SCHEME lets schemes unknown to curl parse as well; the origin check then
  // decides about them.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  RefreshUrl url;
  url.scheme = lower(url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  url.host = lower(url_part(handle.get(), CURLUPART_HOST).value_or(""));
  url.port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  url.path = url_part(handle.get(), CURLUPART_PATH).value_or("/");
  url.query = url_part(handle.get(), CURLUPART_QUERY);
  // What gets sent is curl's normalized form; the input text is used only if curl cannot render
  // one.
  url.text = url_part(handle.get(), CURLUPART_URL).value_or(text);
  return url;
}

bool is_session_refresh_request(const RefreshUrl& url, const nlohmann::json& body, const RefreshPolicy& policy) {
  if (!allowed_origin(url, policy)) return false;
  // /auth/v1/token carries the grant type in its query and /auth/v1/oauth/token carries it in the
  // JSON body; any other path is not a session refresh.
  if (url.path == "/auth/v1/token") return url.query && query_has_pair(*url.query, "grant_type", "refresh_token");
  if (url.path == "/auth/v1/oauth/token") {
    if (!body.is_object()) return false;
    auto grant = body.find("grant_type");
    return grant != body.end() && grant->is_string() && grant->get<std::string>() == "refresh_token";
  }
  return false;
}

std::optional<std::string> refresh_token_from_body(const std::string& text) {
  // Uses the Peer rules for the service's answer. An unreadable body gives none, so a 200 without
  // a usable token records no rotation.
  auto read = shell::read_json_text(text, shell::JsonTextRules::Peer);
  const auto* parsed = std::get_if<shell::Json>(&read);
  return parsed ? refresh_token_in(*parsed) : std::nullopt;
}

// Scans linearly for the earliest rotated_at; on a tie, the first entry in the map's iteration
// order wins, and an empty map gives none.
std::optional<std::string> oldest_rotation(const Rotations& rotations) {
  const std::pair<const std::string, RotationRecord>* pick = nullptr;
  for (const auto& entry : rotations)
    if (!pick || entry.second.rotated_at < pick->second.rotated_at) pick = &entry;
  if (!pick) return std::nullopt;
  return pick->first;
}

void refresh_auth_session(RefreshState& state, RefreshRequest request, RefreshEnvironment environment,
                          RefreshDone done) {
  // Each failure here calls done without taking the lock; the texts are fixed strings or parser
  // messages, and none of them quotes a token.
  auto url = parse_refresh_url(request.url);
  if (!url.ok()) return done(std::move(url).take_error());
  auto body = read_request_body(request.body);
  if (!body.ok()) return done(std::move(body).take_error());
  if (!is_session_refresh_request(*url, *body, environment.policy)) return done(fail(kNotASessionRefresh));
  auto presented = refresh_token_in(*body);
  if (!presented) return done(fail(kNoRefreshToken));

  AsyncMutex::Spawn spawn = environment.spawn;
  // The lambda owns everything it uses, because it may run later through spawn, after this call
  // has returned; only state is captured by reference and must outlive the wait.
  state.lock.lock(std::move(spawn), [&state, request = std::move(request), url = std::move(*url),
                                     body = std::move(*body), presented = std::move(*presented),
                                     env = std::move(environment),
                                     done = std::move(done)](AsyncMutex::Guard guard) mutable {
    std::shared_ptr<const Clock> clock = env.clock;
    // The no-op deleter lets the process-wide SystemClock sit in a shared_ptr without ever being
    // deleted.
    if (!clock) clock = std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {});
    Result<RefreshReply> answer = fail("the refresh failed");
    try {
      answer = refresh_under_lock(state, request, url, std::move(body), presented, env, *clock);
    } catch (const std::exception&) {
      // Nothing a token could be read from: the exception's own text may quote one.
      answer = fail("the refresh failed");
    }
    done(std::move(answer));
    // done runs before the guard is released, so a clear_refresh_state queued behind this refresh
    // empties the collections only after the caller has its answer.
    guard.release();
  });
}

}  // namespace workers::auth_refresh
