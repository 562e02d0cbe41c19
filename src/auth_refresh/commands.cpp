/*
 * Gives the shell two commands: one starts the loopback sign-in listener and passes each served
 * callback link to the caller's delivery, the other reads a refresh request's arguments and hands
 * them to the refresh broker, answering later through the reply. RefreshAuthSession::read pulls
 * the arguments by name, and refresh reorders them into a RefreshRequest before calling the
 * broker.
 */
#include "auth_refresh/commands.h"

#include <exception>

#include "auth_refresh/oauth_listener.h"
#include "auth_refresh/refresh.h"

namespace workers::auth_refresh {

using commands::answered_later;
using commands::Args;
using commands::command;
using commands::NoArgs;
using commands::Runs;
using shell::Reply;
using shell::Shell;

// url and body are read as `text`, the rest as `optional_text`; the window is the calling window's
// label.
RefreshAuthSession RefreshAuthSession::read(const Args& a) {
  return {a.window_label(),
          a.text("url"),
          a.text("body"),
          a.optional_text("apikey"),
          a.optional_text("authorization"),
          a.optional_text("userId")};
}

namespace {


void refresh(Shell& app, RefreshAuthSession args, Reply reply) {
  RefreshEnvironment environment;
  // A refresh that waits for the lock starts on the worker pool once its turn comes.
  environment.spawn = [&app](Job job) { app.spawn(std::move(job)); };
  // The braced order follows RefreshRequest, which puts the window last, unlike
  // RefreshAuthSession.
  RefreshRequest request{std::move(args.url),    std::move(args.body),    std::move(args.apikey),
                         std::move(args.authorization), std::move(args.user_id), std::move(args.window)};
  refresh_auth_session(app.state<RefreshState>(), std::move(request), std::move(environment),
                       [reply = std::move(reply)](Result<RefreshReply> answer) mutable {
                         if (answer.ok()) {
                           reply.resolve(serialize_refresh_reply(*answer));
                         } else {
                           reply.reject(answer.error());
                         }
                       });
}

}  // namespace

commands::Table commands(CallbackDelivery deliver) {
  return {
      command<NoArgs>("start_oauth_listener", Runs::Sync,
                      [deliver = std::move(deliver)](Shell& app, NoArgs) {
                        // The command returns the start's result as is: the bound port, or the
                        // running listener's port with its deadline moved on. `app` is captured by
                        // reference and used later on the listener's thread.
                        return start_oauth_listener(oauth_listener_state(), [&app, deliver](const std::string& link) {
                          // The listener's thread is detached: nothing may escape it, and a
                          // delivery that fails has no one to tell.
                          try {
                            if (deliver) deliver(app, link);
                          } catch (const std::exception&) {
                          }
                        });
                      }),
      answered_later<RefreshAuthSession>("refresh_auth_session", refresh),
  };
}

}  // namespace workers::auth_refresh
