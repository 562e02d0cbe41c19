// A desktop facility beside the shell's windows: the tray, global hotkeys, file dialogs,
// deep-link registration, known folders, and whatever comes later. Each is a small
// interface of its own under src/shell/ with one implementation per platform; the
// platform's file registers its implementation with WORKERS_FACILITY, and the shell makes
// one of each for its platform. Program code reaches one as `shell::tray(app)` or
// `app.facility<Tray>()`.
//
// Threads: a facility's public methods may be called from any thread; they run their
// platform work on the main thread through on_main(), as the shell's own methods do.
#pragma once

#include <memory>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace workers::shell {

class Facility {
 public:
  virtual ~Facility() = default;
  Facility(const Facility&) = delete;
  Facility& operator=(const Facility&) = delete;

  // Called once by Shell::build(), on the main thread, after the context is set and before
  // the platform itself is built. A failure stops the build.
  virtual Status on_build() { return {}; }

 protected:
  explicit Facility(Shell& shell) : shell_(shell) {}
  Shell& shell() const { return shell_; }

  // Runs `fn` on the main thread and waits for its answer (inline on the main thread).
  template <class F>
  auto on_main(F&& fn) -> std::invoke_result_t<F&> {
    return shell_.on_main(std::forward<F>(fn));
  }

 private:
  Shell& shell_;
};

using FacilityFactory = std::unique_ptr<Facility> (*)(Shell&);

// Records that `platform` implements the facility `interface` with `factory`; answers true
// so it can initialise a static. A second factory for the same pair is refused (false).
bool register_facility(std::string_view platform, std::type_index interface, FacilityFactory factory);
// The factories registered for one platform, in registration order.
std::vector<std::pair<std::type_index, FacilityFactory>> facility_factories(std::string_view platform);

template <class Impl>
std::unique_ptr<Facility> make_facility(Shell& shell) {
  return std::make_unique<Impl>(shell);
}

#define WORKERS_FACILITY_JOIN2(a, b) a##b
#define WORKERS_FACILITY_JOIN(a, b) WORKERS_FACILITY_JOIN2(a, b)
// In a platform's facility file: WORKERS_FACILITY("gtk", Tray, GtkTray);
#define WORKERS_FACILITY(platform, Interface, Impl)                                            \
  [[maybe_unused]] static const bool WORKERS_FACILITY_JOIN(workers_facility_, __LINE__) =     \
      ::workers::shell::register_facility(platform, std::type_index(typeid(Interface)),       \
                                          &::workers::shell::make_facility<Impl>)

}  // namespace workers::shell
