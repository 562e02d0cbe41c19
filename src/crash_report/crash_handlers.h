// Process-wide capture of the failures a process can still catch itself: std::terminate
// and the fatal signals. Inside a signal handler nothing that allocates, locks or talks to
// the network may run, so the report for each signal is rendered ahead of time and the
// handler only writes it to the spool folder, to be sent at the next start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crash_report/envelope.h"

namespace workers::crash_report {

// What the handler writes between two pieces of a prepared report.
enum class Fill { Time, Frames };

// One signal's report, split where what only the crash knows goes.
struct SignalReport {
  int signal = 0;
  std::vector<std::string> pieces;  // write pieces[0], fills[0], pieces[1], ...
  std::vector<Fill> fills;          // one fewer than pieces
};

// Everything the signal handler needs; immutable once published.
struct PreparedCrash {
  std::string temp_path;   // written first...
  std::string final_path;  // ...and renamed here once complete
  std::vector<SignalReport> reports;
};

// The signals handled, with the text a report gives each.
struct FatalSignal {
  int signal;
  const char* name;
  const char* description;
};
const std::vector<FatalSignal>& fatal_signals();

// Placeholders the prepared text carries where the crash time (inside a JSON string) and
// the crashed thread's frames (a whole JSON string, quotes included) go.
inline constexpr const char* kTimePlaceholder = "@@crash-time@@";
inline constexpr const char* kFramesPlaceholder = "@@crash-frames@@";

// Cuts a rendered report at its placeholders.
void split_at_placeholders(const std::string& text, SignalReport& report);

// Replaces what the signal handler writes. The previous record is freed unless a crash has
// been claimed, in which case a handler on another thread may still be reading it.
void publish_prepared_crash(std::unique_ptr<PreparedCrash> prepared);

// Installs the signal handlers (once per process) and makes `on_terminate` the code that
// reports an unhandled exception before the process aborts, and `on_modules_changed` the
// code that renders the prepared reports anew after a library is loaded (see
// modules_changed). Calling it again only swaps the callbacks.
void install_crash_handlers(std::function<void(const ExceptionInfo&)> on_terminate,
                            std::function<void()> on_modules_changed);

// Libraries may have been loaded: calls the `on_modules_changed` callback, outside any
// signal handler. The program's dlopen (every library a plug-in system or a graphics
// driver loads goes through it) calls it after each load; set-up calls it once for what
// the system loads by other means.
void modules_changed();

// The first caller in the process wins; everyone after it (a signal raised while the
// first crash is being reported, abort() after terminate) must not report again.
bool claim_crash();

// What std::terminate was called for: the current exception's type and text.
ExceptionInfo describe_current_exception();

}  // namespace workers::crash_report
