#include "lib/commands.h"

#include <array>
#include <functional>
#include <string_view>

#include "auth_refresh/refresh_state.h"
#include "executor/executor.h"
#include "floating/state.h"
#include "lib/args.h"
#include "lib/deep_links.h"
#include "lib/storage.h"
#include "lib/tray.h"
#include "windows/windows.h"

namespace workers::app {

using shell::Invocation;
using shell::Json;
using shell::Shell;

namespace {

enum class Runs { Sync, Async };

// A command's body: reads its inputs (throwing ArgumentError), runs, answers.
using Body = std::function<Json(Shell&, Invocation&)>;

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// A failing body's error text becomes the call's rejection.
class BodyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
T value_or_reject(Result<T> result) {
  if (!result.ok()) throw BodyError(result.error());
  return std::move(result).value();
}

void value_or_reject(Status status) {
  if (!status.ok()) throw BodyError(status.error());
}

Json get_platform(Shell&, Invocation&) { return "linux"; }

Json get_app_version(Shell& app, Invocation&) { return app.context().version; }

Json show_main_window(Shell& app, Invocation& inv) {
  Args args(inv);
  auto worker = args.optional_text("workerId");
  auto channel = args.optional_text("channelId");
  auto place = args.optional_text("place");
  if (worker) {
    deliver_deep_link(app, "workers://worker/" + *worker);
  } else if (channel) {
    deliver_deep_link(app, "workers://channel/" + *channel);
  } else if (place) {
    deliver_deep_link(app, "workers://place/" + *place);
  } else {
    windows::open_main_window(app);
  }
  return nullptr;
}

Json show_floating_settings(Shell& app, Invocation&) {
  deliver_deep_link(app, "workers://settings/floating");
  return nullptr;
}

Json take_pending(Shell& app, Invocation&) {
  auto link = take_pending_deep_link(app.state<PendingDeepLink>());
  return link ? Json(*link) : Json(nullptr);
}

Json hide_palette(Shell& app, Invocation&) {
  windows::hide_palette(app);
  return nullptr;
}

Json set_badge_count(Shell& app, Invocation& inv) {
  auto count = Args(inv).optional_i64("count");
  set_unread_count(app, count && *count > 0 ? count : std::nullopt);
  return nullptr;
}

Json set_wake_word_menu(Shell& app, Invocation& inv) {
  apply_wake_word_state(app, Args(inv).text("state"));
  return nullptr;
}

Json set_keep_awake_menu(Shell& app, Invocation& inv) {
  apply_keep_awake_state(app, Args(inv).optional_boolean("held"));
  return nullptr;
}

Json clear_storage(Shell& app, Invocation&) {
  value_or_reject(clear_webview_storage(app));
  return nullptr;
}

Json start_local_executor(Shell& app, Invocation&) {
  return value_or_reject(executor::start_executor(app, app.state<executor::ExecutorState>()));
}

Json stop_local_executor(Shell& app, Invocation&) {
  executor::stop_executor(app.state<executor::ExecutorState>());
  return nullptr;
}

Json local_executor_status(Shell& app, Invocation&) {
  return executor::executor_status(app.state<executor::ExecutorState>());
}

Json local_executor_token(Shell&, Invocation&) { return executor::backend_token(); }

Json get_floating_state(Shell& app, Invocation&) {
  return floating::floating_state_json(floating::floating_state_snapshot(app));
}

// A body that belongs to a module not built into this program yet still reads its
// arguments first, so a caller sees the same refusals; then it says what is missing.
Body unavailable(std::string_view name, std::function<void(const Args&)> read = {}) {
  return [name, read](Shell&, Invocation& inv) -> Json {
    if (read) read(Args(inv));
    throw BodyError(std::string(name) + " is not available in this build");
  };
}

const std::array<Command, 30>& command_table() {
  static const std::array<Command, 30> table = {{
      {"get_platform", Runs::Sync, get_platform},
      {"get_app_version", Runs::Sync, get_app_version},
      {"show_main_window", Runs::Sync, show_main_window},
      {"show_floating_settings", Runs::Sync, show_floating_settings},
      {"take_pending_deep_link", Runs::Sync, take_pending},
      {"hide_palette", Runs::Sync, hide_palette},
      {"set_badge_count", Runs::Sync, set_badge_count},
      {"set_wake_word_menu", Runs::Sync, set_wake_word_menu},
      {"set_keep_awake_menu", Runs::Sync, set_keep_awake_menu},
      {"clear_webview_storage", Runs::Async, clear_storage},

      {"start_oauth_listener", Runs::Sync, unavailable("start_oauth_listener")},
      {"start_local_executor", Runs::Sync, start_local_executor},
      {"stop_local_executor", Runs::Sync, stop_local_executor},
      {"local_executor_status", Runs::Sync, local_executor_status},
      {"local_executor_token", Runs::Sync, local_executor_token},
      {"refresh_auth_session", Runs::Async, unavailable("refresh_auth_session", [](const Args& a) {
         a.text("url");
         a.text("body");
         a.optional_text("apikey");
         a.optional_text("authorization");
         a.optional_text("userId");
       })},
      {"link_preview", Runs::Async, unavailable("link_preview", [](const Args& a) { a.text("url"); })},
      {"save_download", Runs::Sync, unavailable("save_download")},
      {"open_path", Runs::Sync, unavailable("open_path", [](const Args& a) { a.text("path"); })},
      {"reveal_path_in_finder", Runs::Sync, unavailable("reveal_path_in_finder", [](const Args& a) { a.text("path"); })},
      {"pick_files", Runs::Async, unavailable("pick_files", [](const Args& a) { a.optional_texts("extensions"); })},
      {"pick_folder", Runs::Async, unavailable("pick_folder")},

      {"get_floating_state", Runs::Sync, get_floating_state},
      {"set_floating_enabled", Runs::Async, unavailable("set_floating_enabled", [](const Args& a) { a.boolean("enabled"); })},
      {"set_floating_settings", Runs::Async, unavailable("set_floating_settings")},
      {"set_floating_layout", Runs::Async, unavailable("set_floating_layout", [](const Args& a) { a.u32("railHeight"); })},
      {"set_floating_panel", Runs::Async, unavailable("set_floating_panel", [](const Args& a) {
         a.value("panel");
         a.boolean("toggle");
         a.optional_u64("expectedRevision");
       })},
      {"set_floating_activity", Runs::Async, unavailable("set_floating_activity", [](const Args& a) {
         a.boolean("active");
         a.boolean("attention");
       })},
      {"show_floating_panel", Runs::Async, unavailable("show_floating_panel", [](const Args& a) { a.u64("revision"); })},
      {"start_floating_drag", Runs::Async, unavailable("start_floating_drag")},
  }};
  return table;
}

// Runs a body and answers the call exactly once, whatever the body does.
void answer(Shell& app, const Command& command, Invocation& inv) {
  try {
    inv.reply.resolve(command.body(app, inv));
  } catch (const ArgumentError& e) {
    inv.reply.reject(std::string(e.what()));
  } catch (const BodyError& e) {
    inv.reply.reject(std::string(e.what()));
  }
}

}  // namespace

bool dispatch_command(Shell& app, Invocation& inv) {
  for (const Command& command : command_table()) {
    if (command.name != inv.command) continue;
    if (command.runs == Runs::Sync) {
      answer(app, command, inv);
    } else {
      app.spawn([&app, &command, inv = std::move(inv)]() mutable { answer(app, command, inv); });
    }
    return true;
  }
  return false;
}

}  // namespace workers::app
