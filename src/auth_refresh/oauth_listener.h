// The sign-in callback listener: after the interface sends the user's browser to the
// hosted sign-in page, the browser comes back to http://127.0.0.1:19742/callback?...
// One short-lived thread answers it with a small page and hands the raw query on as
// the link "workers://auth/callback?<query>". That thread reads every open connection
// at once, so a peer that connects and sends nothing delays no one else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/result.h"

namespace workers::auth_refresh {

inline constexpr uint16_t OAUTH_CALLBACK_PORT = 19742;
// An idle listener ends this long after the latest start.
inline constexpr std::chrono::seconds OAUTH_LISTENER_LIFETIME{600};
// How often an idle listener looks at its deadline.
inline constexpr std::chrono::milliseconds OAUTH_IDLE_POLL{200};
// Everything a connection may take to send its request, counted for each connection
// on its own.
inline constexpr std::chrono::seconds OAUTH_CONNECTION_DEADLINE{10};
// The longest request line, its line feed included; a longer one is closed unanswered.
inline constexpr std::size_t OAUTH_MAX_REQUEST_LINE = 8192;
// How much of the headers behind the line is read (and dropped) before the answer: a
// browser's cookies for 127.0.0.1 can take tens of kilobytes, and what is left unread
// at the close turns it into a reset. A callback is served once this much has come.
inline constexpr std::size_t OAUTH_MAX_HEADERS = 1 << 20;
// Connections read at the same time. One more arriving closes the oldest that has sent
// nothing, so idle connections can never keep a browser's callback out; one that has
// begun its request is never closed to make room (while every one has, newcomers wait
// in the system's queue).
inline constexpr std::size_t OAUTH_MAX_OPEN_CONNECTIONS = 64;
inline constexpr std::string_view OAUTH_CALLBACK_LINK_PREFIX = "workers://auth/callback?";

// Delivers the link; called once per served callback, from the listener's thread.
using DeliverLink = std::function<void(const std::string& link)>;

struct OAuthListenerOptions {
  uint16_t port = OAUTH_CALLBACK_PORT;  // 0: any free port (tests)
  std::chrono::seconds lifetime = OAUTH_LISTENER_LIFETIME;
  std::chrono::milliseconds idle_poll = OAUTH_IDLE_POLL;
  std::chrono::milliseconds connection_deadline = OAUTH_CONNECTION_DEADLINE;
  std::shared_ptr<const Clock> clock;  // null: the system clock
};

// Whether a listener runs, and when an idle one ends. The program has one (see
// oauth_listener_state()); tests make their own.
class OAuthListenerState {
 public:
  OAuthListenerState();
  bool running() const;
  // Whole seconds since the Unix epoch.
  uint64_t deadline() const;
  // Waits until no listener runs and every listener thread has ended (its link delivered);
  // answers whether that happened in time.
  bool wait_until_stopped(std::chrono::milliseconds timeout) const;

  struct Shared;

 private:
  friend Result<uint16_t> start_oauth_listener(OAuthListenerState&, DeliverLink, const OAuthListenerOptions&);
  std::shared_ptr<Shared> shared_;
};

// The program's one listener state.
OAuthListenerState& oauth_listener_state();

// Moves the deadline to `lifetime` after now; when no listener runs, binds 127.0.0.1:port
// and starts one. Answers the port listened on, or the system's error text when the
// port cannot be bound (the next start tries again).
Result<uint16_t> start_oauth_listener(OAuthListenerState& state, DeliverLink deliver,
                                      const OAuthListenerOptions& options = {});

// Whether a callback query carries a sign-in result: a "&"-separated piece beginning
// "code=" or "error=".
bool is_oauth_callback_query(std::string_view query);

// A served request line: the query as received and whether the sign-in failed.
struct OAuthCallback {
  std::string query;
  bool failed = false;
};
// Judges one request line (its bytes up to and including the first line feed): none
// when it is not a sign-in callback and must be closed without an answer.
std::optional<OAuthCallback> oauth_callback_from_request_line(std::string_view line);

// The page the browser is shown, and the whole HTTP answer carrying it.
std::string oauth_callback_page(bool failed);
std::string oauth_callback_answer(bool failed);

}  // namespace workers::auth_refresh
