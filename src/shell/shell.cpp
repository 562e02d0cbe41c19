// Building and running the shell: the answer of a command (Reply), the facilities made for
// the platform, the run's lifecycle from ready to exit, fatal stops and restarts. Windows,
// events and the command endpoint have files of their own (shell_windows.cpp,
// shell_events.cpp, shell_dispatch.cpp).
#include "shell/shell.h"

#include "shell/channels.h"
#include "shell/facility.h"
#include "shell/namespaces.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <tuple>

#include "shell/link_args.h"

namespace workers::shell {

namespace {
constexpr const char* kDroppedAnswer = "the command ended without an answer";
}

// ---- Reply ----------------------------------------------------------------------------------

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (deliver_) send(false, Json(kDroppedAnswer));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (deliver_) send(false, Json(kDroppedAnswer));
}

void Reply::send(bool ok, const Json& value) {
  auto deliver = std::exchange(deliver_, nullptr);
  if (deliver) deliver(ok, value);
}

const char* plugin_name(Plugin plugin) {
  switch (plugin) {
    case Plugin::ShellOpen: return "shell";
    case Plugin::Notifications: return "notification";
    case Plugin::Updater: return "updater";
    case Plugin::Process: return "process";
    case Plugin::DeepLink: return "deep-link";
    case Plugin::SingleInstance: return "single-instance";
    case Plugin::GlobalShortcut: return "global-shortcut";
  }
  return "?";
}

// ---- Building and running ----------------------------------------------------------------------

Shell::Shell() : channels_(std::make_shared<Channels>(*this)) {
  queue_.set_wake([this] { wake_loop(); });
  add_core_namespaces(*this);
  // Reached without a capability entry: it answers only the calling window's own channels.
  add_namespace("channel", {{"fetch", [](Shell& s, const NamespaceCall& call) -> Result<Json> {
                               auto id = call.args.text("channel");
                               if (!id.ok()) return std::move(id).take_error();
                               return s.channels().fetch(call.window_label, *id);
                             }}});
}

Shell::~Shell() { destroy_facilities(); }

void Shell::destroy_facilities() {
  // In the reverse order of making, outside the lock.
  std::vector<std::unique_ptr<Facility>> gone;
  {
    std::lock_guard lock(facilities_mutex_);
    for (auto it = facility_order_.rbegin(); it != facility_order_.rend(); ++it) {
      for (auto& [type, owned] : facilities_)
        if (owned.get() == *it) gone.push_back(std::move(owned));
    }
    facilities_.clear();
    facility_order_.clear();
  }
  gone.clear();
}

Facility* Shell::find_facility(std::type_index type) {
  std::lock_guard lock(facilities_mutex_);
  auto it = facilities_.find(type);
  if (it != facilities_.end()) return it->second.get();
  for (const auto& [interface, factory] : facility_factories(platform_name())) {
    if (interface != type) continue;
    Facility* made = facilities_.emplace(type, factory(*this)).first->second.get();
    facility_order_.push_back(made);
    return made;
  }
  return nullptr;
}

void Shell::add_plugin(Plugin plugin) { plugins_.push_back(plugin); }

bool Shell::has_plugin(Plugin plugin) const {
  for (Plugin p : plugins_)
    if (p == plugin) return true;
  return false;
}

Result<BuildOutcome> Shell::build(ShellContext context) {
  queue_.bind_to_current_thread();
  // Every command call is decided by the authority; there is no shell without one.
  if (!context.authority) return fail("the shell context has no authority to decide command calls");
  context_ = std::move(context);
  // Every facility of the platform is made now, so each namespace it carries is in place
  // before the first page can call.
  for (const auto& [type, factory] : facility_factories(platform_name())) {
    Facility* facility = find_facility(type);
    if (auto s = facility->on_build(); !s.ok()) return std::move(s).take_error();
  }
  return build_platform();
}

int Shell::run(RunEventHandler handler) {
  start_run(std::move(handler));
  run_loop();
  return finish_run();
}

void Shell::start_run(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  queue_.bind_to_current_thread();
  // Ready is delivered from inside the loop, once it is running.
  (void)queue_.defer([this] {
    if (fatal_message()) return;
    if (setup_) {
      SetupHook setup = std::move(setup_);
      setup_ = nullptr;
      Status status = [&]() -> Status {
        try {
          return setup(*this);
        } catch (const std::exception& e) {
          return fail(e.what());
        }
      }();
      if (!status.ok()) {
        fatal_stop("Failed to setup app: error encountered during setup hook: " + status.error());
        return;
      }
    }
    RunEvent ready(RunEventKind::Ready);
    deliver_run_event(ready);
  });
}

int Shell::finish_run() {
  queue_.close();
  std::lock_guard lock(mutex_);
  if (fatal_) return 101;
  return exit_code_.value_or(0);
}

void Shell::deliver_run_event(RunEvent& event) {
  if (!run_handler_) return;
  try {
    run_handler_(*this, event);
  } catch (const std::exception& e) {
    fatal_stop(e.what());
  }
}

void Shell::fatal_stop(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (fatal_) return;
    fatal_ = message;
  }
  if (fatal_observer_) fatal_observer_(message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (queue_.is_main_thread()) {
    quit_loop();
  } else {
    (void)queue_.post([this] { quit_loop(); });
  }
}

std::optional<std::string> Shell::fatal_message() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

void Shell::request_exit(std::optional<int> code) {
  (void)queue_.defer([this, code] {
    {
      std::lock_guard lock(mutex_);
      if (exiting_) return;
    }
    RunEvent request(RunEventKind::ExitRequested, code);
    deliver_run_event(request);
    if (request.exit_prevented()) return;
    {
      std::lock_guard lock(mutex_);
      exiting_ = true;
      exit_code_ = code.value_or(0);
    }
    before_exit(code.value_or(0));
  });
}

// The pages' moment before an exit. Main thread only, but for the cap's timer and its wake-up.
struct Shell::BeforeExit {
  int code = 0;
  std::vector<std::string> reached;
  std::set<std::string> answered;
  bool ended = false;
  std::mutex mutex;
  std::condition_variable wake;
  bool over = false;  // guarded by `mutex`: tells the timer to stop waiting
};

// What the user typed in the last moment may still wait in a page for a pause in typing: every
// page is told and stores it now. A page that does not answer (hung, busy for long) must not
// keep the program alive, so the wait is capped; a program without pages does not wait at all.
void Shell::before_exit(int code) {
  auto wait = std::make_shared<BeforeExit>();
  wait->code = code;
  // The answers come only after the delivery returns, so `reached` is complete by the first.
  wait->reached = deliver_awaited_event_impl(kBeforeExitEvent, nullptr, [this, wait](const std::string& label) {
    wait->answered.insert(label);
    if (wait->answered.size() >= wait->reached.size()) end_before_exit(wait);
  });
  if (wait->reached.empty()) {
    end_before_exit(wait);
    return;
  }
  spawn([this, wait, cap = before_exit_cap_] {
    {
      std::unique_lock lock(wait->mutex);
      if (wait->wake.wait_for(lock, cap, [&] { return wait->over; })) return;
    }
    (void)queue_.post([this, wait] { end_before_exit(wait); });
  });
}

void Shell::end_before_exit(const std::shared_ptr<BeforeExit>& wait) {
  if (wait->ended) return;
  wait->ended = true;
  {
    std::lock_guard lock(wait->mutex);
    wait->over = true;
  }
  wait->wake.notify_all();
  for (const std::string& label : wait->reached) {
    if (wait->answered.contains(label)) continue;
    std::fprintf(stderr, "[workers] exit: window %s did not answer within %lld ms: what it held may be lost\n",
                 label.c_str(), static_cast<long long>(before_exit_cap_.count()));
  }
  std::fflush(stderr);
  exit_now(wait->code);
}

void Shell::exit_now(int code) {
  RunEvent exit(RunEventKind::Exit, code);
  deliver_run_event(exit);
  bool restart;
  {
    std::lock_guard lock(mutex_);
    restart = restart_;
  }
  if (restart) relaunch();
  quit_loop();
}

void Shell::restart() {
  {
    std::lock_guard lock(mutex_);
    // An exit already under way stays the exit it was: the program does not come back.
    if (exiting_) return;
    restart_ = true;
  }
  // The restart's own code lets the exit request go ahead; the process then ends with 0.
  request_exit(0);
}

bool Shell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace workers::shell
