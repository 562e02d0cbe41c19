// The session refresh broker: the interface hands over its whole token request; the
// broker accepts only a session refresh of the configured auth service, runs one refresh
// at a time for the whole process, remembers each rotation it performed, answers a
// rotation younger than a minute from its record, and otherwise sends the newest token
// of the recorded chain in place of the presented one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth_refresh/refresh_log.h"
#include "auth_refresh/refresh_state.h"
#include "http/http.h"
#include "runtime/clock.h"
#include "runtime/result.h"

namespace workers::auth_refresh {

// A rotation younger than this is answered from its record, without a request.
inline constexpr std::chrono::seconds ROTATION_REUSE_WINDOW{60};
// At most this many links of a rotation chain are followed.
inline constexpr uint32_t MAX_CHAIN_HOPS = 64;
inline constexpr std::chrono::seconds REFRESH_CONNECT_TIMEOUT{20};
inline constexpr std::chrono::seconds REFRESH_TOTAL_TIMEOUT{20};

inline constexpr const char* kNotASessionRefresh = "not a Supabase session refresh";
inline constexpr const char* kNoRefreshToken = "no refresh token";
// A build made with the tests also sends refreshes to the loopback origin this names.
inline constexpr const char* kTestAuthOriginVariable = "WORKERS_TEST_AUTH_SERVICE_ORIGIN";

struct RefreshReply {
  uint16_t status = 0;
  std::string body;  // lossy UTF-8
  bool operator==(const RefreshReply&) const = default;
};
// {"status":...,"body":...}
nlohmann::ordered_json serialize_refresh_reply(const RefreshReply& reply);

// The token request as the interface sends it, and the calling window's label.
struct RefreshRequest {
  std::string url;
  std::string body;
  std::optional<std::string> apikey;
  std::optional<std::string> authorization;
  std::optional<std::string> user_id;
  std::string window;
};

// Where a refresh token may be sent: the auth service's own origin, and loopback hosts
// only in a development build (or where a test says so).
struct RefreshPolicy {
  std::vector<std::string> allowed_origins;  // "scheme://host[:port]"
  bool allow_loopback = false;                // 127.0.0.1 and localhost, any port, http or https
  static RefreshPolicy for_build();
};

struct RefreshUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // the effective port
  std::string path;
  std::optional<std::string> query;
  std::string text;  // the whole URL in normal form: what is sent
};
// Fails with the parser's error text (which never quotes the URL).
Result<RefreshUrl> parse_refresh_url(const std::string& text);

bool is_session_refresh_request(const RefreshUrl& url, const nlohmann::json& body, const RefreshPolicy& policy);
std::optional<std::string> refresh_token_from_body(const std::string& text);
std::optional<std::string> oldest_rotation(const Rotations& rotations);

struct RefreshEnvironment {
  RefreshPolicy policy = RefreshPolicy::for_build();
  std::shared_ptr<const Clock> clock;  // null: the system clock
  http::Timeouts timeouts{REFRESH_CONNECT_TIMEOUT, REFRESH_TOTAL_TIMEOUT};
  CrashReporter reporter = CrashReporter::process_client();
  // Starts a waiting refresh once the lock is its turn (the worker pool's spawn).
  AsyncMutex::Spawn spawn;
};

using RefreshDone = UniqueFunction<void(Result<RefreshReply>)>;

// Answers through `done` exactly once: a reply for every HTTP status, or an error text.
// A bad request is answered at once; a good one waits for the lock without holding a
// thread, and `done` runs with the lock still held, so a clear that waits for the lock
// finishes after the answer.
void refresh_auth_session(RefreshState& state, RefreshRequest request, RefreshEnvironment environment,
                          RefreshDone done);

}  // namespace workers::auth_refresh
