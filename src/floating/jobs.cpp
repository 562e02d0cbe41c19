/*
 * Wraps place_dock in a main-thread job, copying first_report into it and returning the
 * placement's status.
 */
#include "floating/jobs.h"

#include "floating/geometry.h"

namespace workers::floating {

Status place_dock_on_main_thread(shell::Shell& app, bool first_report) {
  return call_on_main_thread<void>(app, [first_report](shell::Shell& app) { return place_dock(app, first_report); });
}

}  // namespace workers::floating
