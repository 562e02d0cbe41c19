#include "shell/shell.h"

#include "shell/channels.h"
#include "shell/facility.h"
#include "shell/namespaces.h"

#include <algorithm>
#include <cctype>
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

void Shell::add_namespace(std::string_view ns, std::vector<NamespaceCommand> commands) {
  std::lock_guard lock(mutex_);
  for (auto& command : commands) {
    std::string name = "plugin:" + std::string(ns) + "|" + command.name;
    if (!namespace_commands_.emplace(name, std::pair(std::move(command.body), command.runs)).second)
      throw std::logic_error("namespace command registered twice: " + name);
  }
}

bool Shell::has_namespace_command(std::string_view full_name) const {
  std::lock_guard lock(mutex_);
  return namespace_commands_.find(full_name) != namespace_commands_.end();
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
    exit_now(code.value_or(0));
  });
}

void Shell::exit_now(int code) {
  {
    std::lock_guard lock(mutex_);
    exiting_ = true;
    exit_code_ = code;
  }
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
    restart_ = true;
  }
  // The restart's own code lets the exit request go ahead; the process then ends with 0.
  request_exit(0);
}

bool Shell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

// ---- Windows, monitors: marshalled to the main thread ------------------------------------------

Status Shell::create_window(WindowOptions options) {
  std::string label = options.label;
  Status created =
      on_main([this, options = std::move(options)]() mutable { return create_window_impl(std::move(options)); });
  if (created.ok()) {
    std::lock_guard lock(mutex_);
    windows_.push_back(label);
  }
  return created;
}

bool Shell::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::vector<std::string> Shell::window_labels() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

void Shell::window_destroyed(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    std::erase(windows_, label);
  }
  channels_->drop_window(label);
}
Status Shell::show(const std::string& label) { return on_main([&] { return show_impl(label); }); }
Status Shell::hide(const std::string& label) { return on_main([&] { return hide_impl(label); }); }
Status Shell::unminimize(const std::string& label) { return on_main([&] { return unminimize_impl(label); }); }
Status Shell::set_focus(const std::string& label) { return on_main([&] { return set_focus_impl(label); }); }
Result<bool> Shell::is_visible(const std::string& label) { return on_main([&] { return is_visible_impl(label); }); }
Status Shell::center(const std::string& label) { return on_main([&] { return center_impl(label); }); }
Result<PhysicalPosition> Shell::outer_position(const std::string& label) {
  return on_main([&] { return outer_position_impl(label); });
}
Result<PhysicalSize> Shell::inner_size(const std::string& label) {
  return on_main([&] { return inner_size_impl(label); });
}
Status Shell::set_size(const std::string& label, PhysicalSize size) {
  return on_main([&] { return set_size_impl(label, size); });
}
Status Shell::set_position(const std::string& label, PhysicalPosition position) {
  return on_main([&] { return set_position_impl(label, position); });
}
Status Shell::set_ignore_cursor_events(const std::string& label, bool ignore) {
  return on_main([&] { return set_ignore_cursor_events_impl(label, ignore); });
}
Status Shell::start_dragging(const std::string& label) { return on_main([&] { return start_dragging_impl(label); }); }
Status Shell::clear_browsing_data(const std::string& label) {
  return on_main([&] { return clear_browsing_data_impl(label); });
}
Result<uint64_t> Shell::native_handle(const std::string& label) {
  return on_main([&] { return native_handle_impl(label); });
}

std::vector<Monitor> Shell::monitors() { return on_main([&] { return monitors_impl(); }); }
std::optional<Monitor> Shell::primary_monitor() { return on_main([&] { return primary_monitor_impl(); }); }

// Our own lookup: the platform's answers the nearest monitor even for a point on none.
std::optional<Monitor> Shell::monitor_from_point(double x, double y) {
  for (const Monitor& m : monitors()) {
    double left = m.position.x, top = m.position.y;
    if (x >= left && y >= top && x < left + m.size.width && y < top + m.size.height) return m;
  }
  return std::nullopt;
}

Result<std::optional<Monitor>> Shell::current_monitor(const std::string& label) {
  return on_main([&] { return current_monitor_impl(label); });
}
Result<PhysicalPosition> Shell::cursor_position() { return on_main([&] { return cursor_position_impl(); }); }

std::optional<Monitor> monitor_with_largest_overlap(const PhysicalRect& rect, const std::vector<Monitor>& monitors) {
  std::optional<Monitor> best;
  int64_t best_area = 0;
  for (const Monitor& m : monitors) {
    int64_t left = std::max<int64_t>(rect.x, m.position.x);
    int64_t top = std::max<int64_t>(rect.y, m.position.y);
    int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, int64_t{m.position.x} + m.size.width);
    int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, int64_t{m.position.y} + m.size.height);
    int64_t area = std::max<int64_t>(0, right - left) * std::max<int64_t>(0, bottom - top);
    if (area > best_area) {
      best_area = area;
      best = m;
    }
  }
  return best;
}

// ---- Events -----------------------------------------------------------------------------------------

Status Shell::emit(const std::string& event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> local;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : listeners_)
      if (entry.first == event) local.push_back(entry.second);
  }
  for (auto& fn : local) fn(payload);
  return on_main([&] { return deliver_event_impl("", event, payload); });
}

Status Shell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  return on_main([&] { return deliver_event_impl(label, event, payload); });
}

ListenerId Shell::listen(const std::string& event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_++;
  listeners_[id] = {event, std::move(handler)};
  return id;
}

void Shell::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void Shell::fire_second_instance(const std::vector<std::string>& argv, const std::string& cwd) {
  if (second_instance_) second_instance_(*this, argv, cwd);
}

void Shell::fire_window_event(const std::string& label, WindowEvent& event,
                              const std::vector<WindowEventHandler>& handlers) {
  for (const auto& handler : handlers) {
    try {
      handler(*this, label, event);
    } catch (const std::exception& e) {
      fatal_stop(e.what());
      return;
    }
  }
}

Status Shell::open_url(const std::string& url) { return on_main([&] { return open_url_impl(url); }); }

// ---- The command endpoint ------------------------------------------------------------------------------

namespace {
constexpr std::string_view kNamespacePrefix = "plugin:";
}

void Shell::dispatch_invocation(Invocation invocation) {
  const bool namespaced = invocation.command.rfind(kNamespacePrefix, 0) == 0;
  Status allowed = context_.authority(
      AuthorityRequest{invocation.command, invocation.origin, invocation.window_label, namespaced});
  if (!allowed.ok()) {
    invocation.reply.reject(allowed.error());
    return;
  }
  if (namespaced) {
    run_namespace_command(invocation);
    return;
  }
  bool handled = false;
  try {
    handled = command_handler_ && command_handler_(*this, invocation);
  } catch (const std::exception& e) {
    fatal_stop(e.what());
    return;
  }
  if (!handled) invocation.reply.reject("command " + invocation.command + " not found");
}

void Shell::run_namespace_command(Invocation& inv) {
  NamespaceBody body;
  NamespaceRuns runs = NamespaceRuns::Main;
  {
    std::lock_guard lock(mutex_);
    auto it = namespace_commands_.find(inv.command);
    if (it != namespace_commands_.end()) std::tie(body, runs) = it->second;
  }
  if (!body) {
    auto unsupported = unsupported_namespace_commands();
    if (std::find(unsupported.begin(), unsupported.end(), inv.command) != unsupported.end())
      return inv.reply.reject(unsupported_text(inv.command));
    return inv.reply.reject("command " + inv.command + " not found");
  }
  auto args = std::make_shared<NamespaceArgs>(inv.command.substr(kNamespacePrefix.size()), inv.body);
  if (auto valid = args->valid(); !valid.ok()) return inv.reply.reject(valid.error());
  auto run = [this, body = std::move(body), args, label = inv.window_label, reply = std::move(inv.reply)]() mutable {
    Result<Json> answer = [&]() -> Result<Json> {
      try {
        return body(*this, NamespaceCall{*args, label});
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    if (answer.ok()) {
      reply.resolve(*answer);
    } else {
      reply.reject(answer.error());
    }
  };
  if (runs == NamespaceRuns::Worker) {
    spawn(std::move(run));
  } else {
    run();
  }
}

}  // namespace workers::shell
