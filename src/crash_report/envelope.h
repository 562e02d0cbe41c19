// The service's wire format: events, session updates and the newline-delimited
// envelope that carries them (an envelope header line, then per item a header line
// and a payload line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace workers::crash_report {

using Json = nlohmann::json;
using Tags = std::vector<std::pair<std::string, std::string>>;

enum class Level { Debug, Info, Warning, Error, Fatal };
const char* level_name(Level level);

// What one report adds to the process-wide tags; nothing of it outlives that report.
struct Scope {
  Tags tags;                             // added after the global tags; a same key wins here
  std::vector<std::string> fingerprint;  // empty: the service groups by its own rules
  std::optional<std::string> user_id;    // the only user data a report may carry
  Json extra = Json::object();
};

// What every report of the process carries.
struct Identity {
  std::string release;
  std::string environment;
  std::string sdk_name;
  std::string sdk_version;
  std::string os_kernel;  // the kernel release; no host or user names
  // The user's home folder: written "~" wherever an event's text names it (a module's path,
  // a message), so no report carries the folder's, and so the user's, name. Every spelling
  // of it a path may take: as HOME gives it, and with its links resolved (the program's own
  // path is read resolved).
  std::vector<std::string> homes;
};

struct ExceptionInfo {
  std::string type;
  std::string value;
  std::string mechanism;  // how it was caught: "fatal_stop", "terminate", "signalhandler"
};

struct EventInput {
  std::string event_id;   // 32 lower-case hexadecimal digits
  std::string timestamp;  // RFC 3339, UTC
  Level level = Level::Warning;
  std::optional<std::string> message;
  std::optional<ExceptionInfo> exception;
  // The failing thread's frames ({"frames": [...]}) for the exception; null: none.
  Json stacktrace;
  // The loaded modules the frames point into ({"images": [...]}); empty: none.
  Json debug_meta = Json::object();
};

// Serialises a payload. Texts that are not valid UTF-8 (an OS error, a file name) have
// the bad bytes replaced instead of failing the whole report.
std::string to_text(const Json& value);

Json make_event(const Identity& identity, const Tags& global_tags, const Scope& scope, const EventInput& input);

enum class SessionStatus { Ok, Exited, Crashed, Abnormal };

struct SessionUpdate {
  std::string sid;      // a UUID
  std::string started;  // RFC 3339
  std::string timestamp;
  bool init = false;  // the first update the service sees of this session
  SessionStatus status = SessionStatus::Ok;
  uint64_t errors = 0;
  std::optional<double> duration;  // seconds
};

Json make_session_update(const Identity& identity, const SessionUpdate& update);

struct EnvelopeItem {
  std::string type;  // "event", "session"
  std::string payload;
};

// No "sent_at" in the header yet: a spooled envelope goes out long after it was written,
// so the time it is sent is stamped only then (stamp_sent_at).
std::string serialize_envelope(std::string_view event_id, const std::vector<EnvelopeItem>& items);

// The envelope with "sent_at" set in its header line; the items are left byte for byte.
// A header line that is not a JSON object (or nests too deep) leaves the envelope as it was.
std::string stamp_sent_at(const std::string& envelope, const std::string& sent_at);

// Lower-case hexadecimal digits of `bytes`; 16 bytes as a GUID (8-4-4-4-12 digits).
std::string hex_text(const uint8_t* bytes, std::size_t size);
std::string guid_text(const uint8_t (&bytes)[16]);

// Random identifiers from the system's random source.
std::string new_event_id();  // 32 lower-case hexadecimal digits
std::string new_uuid();      // version 4, with dashes

// "YYYY-MM-DDThh:mm:ss.mmmZ" into `out` (at least kTimestampSize bytes); answers its length.
// Plain arithmetic only, so a signal handler may call it.
inline constexpr std::size_t kTimestampSize = 25;
std::size_t format_timestamp(int64_t unix_seconds, int milliseconds, char* out);
std::string now_timestamp();

}  // namespace workers::crash_report
