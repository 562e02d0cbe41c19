/*
 * Reads each command's arguments into small structs, binds them to handlers that forward to deep
 * links, windows, the tray and storage, and joins this table with every module's into the single
 * table build_app installs. Most commands run synchronously; clearing storage answers later
 * through a reply.
 */
#include "lib/commands.h"

#include "auth_refresh/commands.h"
#include "dialogs/commands.h"
#include "executor/commands.h"
#include "files/commands.h"
#include "floating/commands.h"
#include "lib/deep_links.h"
#include "lib/storage.h"
#include "lib/tray.h"
#include "link_preview/commands.h"
#include "windows/commands.h"
#include "windows/windows.h"

namespace workers::app {

using commands::Args;
using commands::NoArgs;
using commands::Runs;
using shell::Json;
using shell::Shell;

// The argument names are the camelCase ones the pages send, and each may be absent.
ShowMainWindow ShowMainWindow::read(const Args& a) {
  return {a.optional_text("workerId"), a.optional_text("channelId"), a.optional_text("place")};
}

SetBadgeCount SetBadgeCount::read(const Args& a) { return {a.optional_i64("count")}; }

SetWakeWordMenu SetWakeWordMenu::read(const Args& a) { return {a.text("state")}; }

SetKeepAwakeMenu SetKeepAwakeMenu::read(const Args& a) { return {a.optional_boolean("held")}; }

namespace {

// Only the first present argument counts, inserted as it came.
void show_main_window(Shell& app, const ShowMainWindow& args) {
  // Worker wins over channel, channel over place; the id is joined to the link as received.
  if (args.worker_id) {
    deliver_deep_link(app, "workers://worker/" + *args.worker_id);
  } else if (args.channel_id) {
    deliver_deep_link(app, "workers://channel/" + *args.channel_id);
  } else if (args.place) {
    deliver_deep_link(app, "workers://place/" + *args.place);
  } else {
    windows::open_main_window(app);
  }
}

// Taking the link clears it, so a second call answers null until another link is delivered.
Json take_pending(Shell& app, NoArgs) {
  auto link = take_pending_deep_link(app.state<PendingDeepLink>());
  return link ? Json(*link) : Json(nullptr);
}

}  // namespace

commands::Table commands() {
  using commands::command;
  return {
      command<NoArgs>("get_platform", Runs::Sync, [](Shell&, NoArgs) { return "linux"; }),
      command<NoArgs>("get_app_version", Runs::Sync, [](Shell& app, NoArgs) { return app.context().version; }),
      command<ShowMainWindow>("show_main_window", Runs::Sync, show_main_window),
      command<NoArgs>("show_floating_settings", Runs::Sync,
                      [](Shell& app, NoArgs) { deliver_deep_link(app, "workers://settings/floating"); }),
      command<NoArgs>("take_pending_deep_link", Runs::Sync, take_pending),
      command<SetBadgeCount>("set_badge_count", Runs::Sync,
                             [](Shell& app, SetBadgeCount args) {
                               // An absent count, or one of zero or below, is passed as nullopt:
                               // -3 gives nullopt, 5 gives 5.
                               set_unread_count(app, args.count && *args.count > 0 ? args.count : std::nullopt);
                             }),
      command<SetWakeWordMenu>("set_wake_word_menu", Runs::Sync,
                               [](Shell& app, SetWakeWordMenu args) { apply_wake_word_state(app, args.state); }),
      command<SetKeepAwakeMenu>("set_keep_awake_menu", Runs::Sync,
                                [](Shell& app, SetKeepAwakeMenu args) { apply_keep_awake_state(app, args.held); }),
      commands::answered_later<NoArgs>("clear_webview_storage",
                                       [](Shell& app, NoArgs, shell::Reply reply) {
                                         // The reply is handed to the storage clearing and sent
                                         // when it finishes.
                                         clear_webview_storage(app, commands::answer_with(std::move(reply)));
                                       }),
  };
}

Result<commands::CommandTable> command_table(const commands::Table& extra) {
  // The application's commands come first and extra last, so a test command that reuses a module's
  // name makes the join fail.
  return commands::CommandTable::join({
      commands(),
      windows::commands(),
      executor::commands(),
      auth_refresh::commands(deliver_deep_link),
      link_preview::commands(),
      files::commands(),
      dialogs::commands(),
      floating::commands(),
      extra,
  });
}

}  // namespace workers::app
