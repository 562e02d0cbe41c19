// A stand-in for the program: starts crash reporting the way start-up does, then ends in
// the way the first argument names, so a test can watch what reaches the service.
//   crash_probe <fatal|segv|abort|terminate|resend> <dsn> <spool folder>
//   crash_probe load <dsn> <spool folder> <library>: loads the library, then crashes
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "crash_report/crash_report.h"
#include "os/lifecycle.h"
#include "shell/sim/sim_shell.h"
#include "../shell/program_authority.h"

using namespace workers;

namespace {

[[noreturn]] void fatal_stop_path() {
  shell::sim::SimShell shell;
  shell.set_fatal_observer([](const std::string& message) { crash_report::capture_fatal(message); });
  shell.set_setup([](shell::Shell&) -> Status { return fail("window palette could not be created"); });
  shell::ShellContext context;
  context.identifier = "crash-probe-" + std::to_string(::getpid());
  context.app_scheme = "app";
  context.ipc_scheme = "ipc";
  context.authority = shell::testing::program_authority();
  if (!shell.build(std::move(context)).ok()) os::exit_process(2);
  int code = shell.run([](shell::Shell&, shell::RunEvent&) {});
  if (shell.fatal_message()) crash_report::flush();
  os::exit_process(code);
}

void unhandled_throw() { throw std::runtime_error("probe: nobody caught this"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[1]) == "load")) return 2;
  const std::string mode = argv[1];
  // A crash on purpose needs no core file.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  crash_report::ClientOptions options = crash_report::build_options();
  options.dsn = argv[2];
  options.spool_dir = argv[3];
  options.timeouts.connect = std::chrono::milliseconds(2000);
  options.timeouts.total = std::chrono::milliseconds(5000);
  auto client = crash_report::init_crash_reporting(options);
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 101;
  }

  if (mode == "fatal") fatal_stop_path();
  if (mode == "segv") {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (mode == "abort") std::abort();
  if (mode == "load") {
    if (!::dlopen(argv[4], RTLD_NOW)) {
      std::fprintf(stderr, "%s\n", ::dlerror());
      return 4;
    }
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (mode == "terminate") unhandled_throw();
  if (mode == "resend") {
    crash_report::flush(std::chrono::seconds(10));
    os::exit_process(0);
  }
  return 3;
}
