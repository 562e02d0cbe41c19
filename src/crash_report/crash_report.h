// The program's crash reporting: one client for the whole process, started first thing
// at start-up, carrying the release, the environment and four global tags.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "crash_report/client.h"
#include "crash_report/envelope.h"
#include "runtime/result.h"

namespace workers::crash_report {

inline constexpr const char* kEnvironment = "production";
inline constexpr const char* kService = "workers-desktop-native";
// How long a fatal stop waits for its report before the process ends; a report that did
// not make it stays in the spool folder for the next start.
inline constexpr std::chrono::milliseconds kFatalFlushTimeout{5000};

// The options the program runs with: the build's reporting address, release and source
// revision, the spool folder under the user's cache folder, and the crash handlers on.
ClientOptions build_options();

// Starts the client from the build settings, binds it as the process-wide client, starts
// the run's session and sets the global tags. A malformed address answers
// "invalid value for DSN: " and what is wrong with it (never the address itself).
// An empty address gives a disabled client that sends nothing and sets no tags.
Result<std::shared_ptr<Client>> init_crash_reporting();
// The same with chosen options (tests point it at a local sink).
Result<std::shared_ptr<Client>> init_crash_reporting(ClientOptions options);

// Sets `app.version`, `tavix.release`, `build.sha` and `service`, in that order, on the
// process-wide client; does nothing unless a client is bound and enabled.
void set_crash_report_tags();

// The process-wide client, or null before init.
std::shared_ptr<Client> bound_client();
// Whether a client is bound and sends.
bool is_active();

// Through the process-wide client; each does nothing when no active client is bound.
// `scope` is the report's temporary scope: tags, fingerprint, user id and extra data that
// go with this one message only.
std::string capture_message(std::string_view message, Level level, const Scope& scope = {});
// For the shell's fatal observer: reports a fatal stop as a crash.
void capture_fatal(std::string_view message);
// After set-up: what GTK, WebKit and the desktop's modules loaded by then (some without
// going through dlopen) goes into the module list of a crash report from here on.
void refresh_crash_modules();
// Only on the fatal path, right before the process ends with 101.
bool flush(std::chrono::milliseconds timeout = kFatalFlushTimeout);

}  // namespace workers::crash_report
