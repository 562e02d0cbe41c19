#include "auth_refresh/commands.h"

namespace workers::auth_refresh {

using commands::Args;
using commands::NoArgs;
using commands::Runs;
using commands::not_built;

RefreshAuthSession RefreshAuthSession::read(const Args& a) {
  return {a.window_label(),
          a.text("url"),
          a.text("body"),
          a.optional_text("apikey"),
          a.optional_text("authorization"),
          a.optional_text("userId")};
}

commands::Table commands() {
  return {
      not_built<NoArgs>("start_oauth_listener", Runs::Sync),
      not_built<RefreshAuthSession>("refresh_auth_session", Runs::Async),
  };
}

}  // namespace workers::auth_refresh
