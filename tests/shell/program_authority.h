// The authority the program runs with, for tests that build a shell: the real capability
// set resolved from the program's grants.
#pragma once

#include <memory>
#include <string>

#include "config/capabilities.h"
#include "config/origins.h"
#include "shell/shell.h"

namespace workers::shell::testing {

inline Authority program_authority() {
  auto manifests = config::permission_manifests();
  auto capabilities =
      config::resolve_capability_set(manifests, config::granted_permissions(), config::window_labels());
  auto authority = std::make_shared<config::CommandAuthority>(std::move(manifests), std::move(capabilities),
                                                              std::string(config::kAppOrigin));
  return [authority](const AuthorityRequest& request) { return authority->check(request); };
}

}  // namespace workers::shell::testing
