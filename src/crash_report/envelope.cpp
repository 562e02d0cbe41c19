/*
 * Builds the service's payloads: events and session updates as JSON, joined by serialize_envelope
 * into newline-delimited envelopes whose header line alone stamp_sent_at can rewrite later. Random
 * identifiers come from getrandom. UTC timestamps are formatted with plain arithmetic into a
 * caller's buffer, so the formatter itself allocates nothing. make_event strips the user's home
 * folder from every string value of the finished event.
 */
#include "crash_report/envelope.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "shell/json_text.h"

namespace workers::crash_report {
namespace {

// Retries on EINTR and on a zero-length read. Any other getrandom failure fills the rest from an
// mt19937_64 seeded once from std::random_device, keeping only the low byte of each draw.
void random_bytes(uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Identifiers need to be unique, not secret: a seeded generator is enough here.
      std::random_device device;
      std::mt19937_64 generator(device());
      for (; filled < size; ++filled) out[filled] = static_cast<uint8_t>(generator());
    }
  }
}

const char* status_name(SessionStatus status) {
  switch (status) {
    case SessionStatus::Ok: return "ok";
    case SessionStatus::Exited: return "exited";
    case SessionStatus::Crashed: return "crashed";
    case SessionStatus::Abnormal: return "abnormal";
  }
  return "ok";
}

// Writes exactly `width` digits right to left, zero-padded; higher digits of a wider value are
// dropped, so 12345 at width 4 gives 2345.
void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::string hex_text(const uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0x3a gives "3a".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xf]);
  }
  return text;
}

std::string guid_text(const uint8_t (&bytes)[16]) {
  std::string text = hex_text(bytes, 16);
  // Dashes go after 8, 12, 16 and 20 of the 32 digits.
  return text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
         text.substr(20);
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  return "error";
}

// Compact output (indent -1); invalid UTF-8 is replaced rather than throwing.
std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// `home` written "~" where it stands as a whole folder (followed by "/" or the end).
void hide_home(std::string& text, const std::string& home) {
  // The scan moves on from each match: after a replacement, `at` moves one past the inserted "~";
  // otherwise it moves past the whole match. With home /home/al, the text /home/al/x becomes ~/x
  // and /home/alice is left alone.
  for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at)) {
    const std::size_t end = at + home.size();
    if (end == text.size() || text[end] == '/') {
      text.replace(at, home.size(), "~");
      ++at;
    } else {
      at = end;
    }
  }
}

void hide_home(Json& value, const std::string& home) {
  if (value.is_string()) {
    hide_home(value.get_ref<std::string&>(), home);
  } else if (value.is_structured()) {
    // Iterating an object visits only its values, so keys are never rewritten.
    for (auto& item : value) hide_home(item, home);
  }
}

}  // namespace

Json make_event(const Identity& identity, const Tags& global_tags, const Scope& scope, const EventInput& input) {
  Json event = Json::object();
  event["event_id"] = input.event_id;
  event["timestamp"] = input.timestamp;
  event["platform"] = "native";
  event["level"] = level_name(input.level);
  event["release"] = identity.release;
  event["environment"] = identity.environment;
  event["sdk"] = {{"name", identity.sdk_name}, {"version", identity.sdk_version}};
  Json os = {{"name", "Linux"}};
  if (!identity.os_kernel.empty()) os["kernel_version"] = identity.os_kernel;
  event["contexts"] = {{"os", os}};

  Json tags = Json::object();
  for (const auto& [key, value] : global_tags) tags[key] = value;
  for (const auto& [key, value] : scope.tags) tags[key] = value;
  if (!tags.empty()) event["tags"] = tags;
  if (!scope.fingerprint.empty()) event["fingerprint"] = scope.fingerprint;
  if (scope.user_id) event["user"] = {{"id", *scope.user_id}};
  // extra is copied only when it is a non-empty object; a value of any other type is dropped.
  if (scope.extra.is_object() && !scope.extra.empty()) event["extra"] = scope.extra;

  if (input.message) event["logentry"] = {{"formatted", *input.message}};
  if (input.exception) {
    const ExceptionInfo& ex = *input.exception;
    // Every exception is marked unhandled, whatever its mechanism.
    Json value = {{"type", ex.type}, {"value", ex.value}, {"mechanism", {{"type", ex.mechanism}, {"handled", false}}}};
    if (!input.stacktrace.is_null()) value["stacktrace"] = input.stacktrace;
    event["exception"] = {{"values", Json::array({value})}};
  }
  if (input.debug_meta.is_object() && !input.debug_meta.empty()) event["debug_meta"] = input.debug_meta;
  // "/" alone would turn every path into nonsense and hides no name.
  for (const auto& home : identity.homes)
    if (home.size() > 1) hide_home(event, home);
  // Hiding runs over the finished event, so scope data, the message, frames and module paths are
  // all covered; an empty home is skipped by the same size check.
  return event;
}

Json make_session_update(const Identity& identity, const SessionUpdate& update) {
  Json session = {
      {"sid", update.sid},
      {"init", update.init},
      {"started", update.started},
      {"timestamp", update.timestamp},
      {"status", status_name(update.status)},
      {"errors", update.errors},
      {"attrs", {{"release", identity.release}, {"environment", identity.environment}}},
  };
  if (update.duration) session["duration"] = *update.duration;
  return session;
}

std::string serialize_envelope(std::string_view event_id, const std::vector<EnvelopeItem>& items) {
  Json header = Json::object();
  // An empty id gives the header line {}.
  if (!event_id.empty()) header["event_id"] = event_id;
  std::string out = to_text(header) + "\n";
  for (const auto& item : items) {
    // length is the payload's byte count, and each payload is followed by a newline.
    out += Json({{"type", item.type}, {"length", item.payload.size()}}).dump();
    out += "\n";
    out += item.payload;
    out += "\n";
  }
  return out;
}

std::string stamp_sent_at(const std::string& envelope, const std::string& sent_at) {
  std::size_t end = envelope.find('\n');
  std::string_view first = std::string_view(envelope).substr(0, end);
  // The envelope may have been read back from a file in the spool folder: its header is
  // read with the nesting limit, since writing it out again recurses once per level.
  auto read = shell::read_json_text(first);
  const auto* parsed = std::get_if<shell::Json>(&read);
  if (!parsed || !parsed->is_object()) return envelope;
  Json header(*parsed);
  header["sent_at"] = sent_at;
  // With no newline, the whole envelope was the header and only the stamped header is returned;
  // otherwise the rest is appended from the newline on.
  return to_text(header) + (end == std::string::npos ? std::string() : envelope.substr(end));
}

std::string new_event_id() {
  uint8_t bytes[16];
  random_bytes(bytes, sizeof bytes);
  return hex_text(bytes, sizeof bytes);
}

std::string new_uuid() {
  uint8_t bytes[16];
  random_bytes(bytes, sizeof bytes);
  // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, as a version 4 UUID
  // requires.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  return guid_text(bytes);
}

std::size_t format_timestamp(int64_t unix_seconds, int milliseconds, char* out) {
  // Negative seconds clamp to the epoch and an out-of-range millisecond count clamps to 0, so
  // every field fits its fixed width.
  if (unix_seconds < 0) unix_seconds = 0;
  if (milliseconds < 0 || milliseconds > 999) milliseconds = 0;
  int64_t days = unix_seconds / 86400;
  int64_t secs = unix_seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  // For example, unix_seconds 0 gives z 719468, era 4, doe 135080, yoe 369, year 1969, doy 306, mp
  // 10, day 1 and month 1; since month <= 2, the year becomes 1970.
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  // Clamping the year keeps it to four digits.
  if (year > 9999) year = 9999;

  put_digits(out, static_cast<unsigned>(year), 4);
  out[4] = '-';
  put_digits(out + 5, static_cast<unsigned>(month), 2);
  out[7] = '-';
  put_digits(out + 8, static_cast<unsigned>(day), 2);
  out[10] = 'T';
  put_digits(out + 11, static_cast<unsigned>(secs / 3600), 2);
  out[13] = ':';
  put_digits(out + 14, static_cast<unsigned>(secs / 60 % 60), 2);
  out[16] = ':';
  put_digits(out + 17, static_cast<unsigned>(secs % 60), 2);
  out[19] = '.';
  put_digits(out + 20, static_cast<unsigned>(milliseconds), 3);
  out[23] = 'Z';
  out[24] = '\0';
  // 24 characters come before the terminator, which is why kTimestampSize is 25.
  return 24;
}

std::string now_timestamp() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  char buffer[kTimestampSize];
  // A clock before the epoch gives negative parts, which format_timestamp clamps to 0.
  std::size_t size = format_timestamp(millis / 1000, static_cast<int>(millis % 1000), buffer);
  return std::string(buffer, size);
}

}  // namespace workers::crash_report
