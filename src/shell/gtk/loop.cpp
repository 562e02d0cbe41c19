// Building the platform, the GLib main loop and the main-thread queue's wake-up.
#include <glib-unix.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/lifecycle.h"
#include "shell/gtk/platform.h"
#include "shell/gtk/gtk_shell.h"

namespace workers::shell::gtk {

std::unique_ptr<Shell> make_gtk_shell() { return std::make_unique<GtkShell>(); }

namespace {

constexpr auto kHandOverTimeout = std::chrono::seconds(10);

gboolean on_wake(gint fd, GIOCondition, gpointer data) {
  uint64_t count;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  static_cast<GtkShell*>(data)->drain_main_queue();
  return G_SOURCE_CONTINUE;
}

// GLib notes the signal in its handler and calls this from the loop, so nothing of ours
// runs inside the handler.
gboolean on_quit_signal(gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->guarded([&] { shell->request_exit(0); });
  return G_SOURCE_CONTINUE;
}

gboolean on_instance_peer(gint, GIOCondition, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->guarded([&] { shell->accept_second_launches(); });
  return G_SOURCE_CONTINUE;
}

// WebKitWebDriver starts the program with the inspector server's address in this variable.
// Automation drives pages past every command check, so only a build made with the tests
// answers it; a program users install clears the variables before the engine reads them,
// so no inspector server listens either.
bool started_for_automation() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  const bool asked = server && *server;
#if WORKERS_ALLOW_AUTOMATION
  return asked;
#else
  if (asked) std::fprintf(stderr, "[workers] WebDriver automation is not available in this build\n");
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return false;
#endif
}

}  // namespace

GtkShell::GtkShell() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wake_errno_(wake_fd_ < 0 ? errno : 0) {}

GtkShell::~GtkShell() {
  destroy_facilities();
  unwatch_monitors();
  if (wake_source_) g_source_remove(wake_source_);
  if (instance_source_) g_source_remove(instance_source_);
  for (guint source : signal_sources_) g_source_remove(source);
  if (wake_fd_ >= 0) close(wake_fd_);
}

Result<BuildOutcome> GtkShell::build_platform() {
  if (wake_fd_ < 0) return fail(std::string("cannot create the event loop's wake-up: ") + std::strerror(wake_errno_));
  automation_ = started_for_automation();
  // Before the display is opened: a second launch hands over and ends without needing one.
  if (has_plugin(Plugin::SingleInstance)) {
    auto outcome = take_single_instance();
    if (!outcome.ok() || *outcome == BuildOutcome::HandedOver) return outcome;
  }

  gdk_set_allowed_backends("x11");
  g_set_prgname(context().identifier.c_str());
  g_set_application_name(context().product_name.c_str());
  gdk_set_program_class(context().product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X11 display");

  if (!context().window_icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, context().window_icon_png.data(), context().window_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
  }

  if (auto s = init_web_context(); !s.ok()) return std::move(s).take_error();
  wake_source_ = g_unix_fd_add(wake_fd_, G_IO_IN, on_wake, this);
  if (guard_.listen_fd() >= 0) instance_source_ = g_unix_fd_add(guard_.listen_fd(), G_IO_IN, on_instance_peer, this);
  quit_on_signals();
  return BuildOutcome::Run;
}

// The session manager's SIGTERM at logout, Ctrl+C in a terminal and a terminal that closes
// end the program as the tray's quit does: the backend stopped, the process ending with 0.
void GtkShell::quit_on_signals() {
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the program was started with ignored (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (sigaction(signum, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    signal_sources_.push_back(g_unix_signal_add(signum, on_quit_signal, this));
  }
}

void GtkShell::run_loop() {
  if (quit_requested_) return;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

void GtkShell::quit_loop() {
  quit_requested_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

// Any thread: an eventfd write is the one thing done here, so posting never touches GLib state.
void GtkShell::wake_loop() {
  uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void GtkShell::drain_main_queue() {
  guarded([&] { queue().drain(); });
}

void GtkShell::relaunch() {
  // The new instance must find the guard free, or it would hand itself back to us.
  if (instance_source_) {
    g_source_remove(instance_source_);
    instance_source_ = 0;
  }
  guard_.release();
  if (auto started = os::start_new_instance(); !started.ok())
    std::fprintf(stderr, "[workers] restart failed: %s\n", started.error().c_str());
}

// ---- Single instance ---------------------------------------------------------------------------

Result<BuildOutcome> GtkShell::take_single_instance() {
  auto role = guard_.acquire(InstanceGuard::default_dir(context().identifier));
  if (!role.ok()) {
    // Without the guard the program still works; only second launches are not merged.
    std::fprintf(stderr, "[workers] single-instance guard unavailable: %s\n", role.error().c_str());
    return BuildOutcome::Run;
  }
  if (*role == InstanceGuard::Role::Primary) return BuildOutcome::Run;

  Launch launch;
  launch.argv = os::process_arguments();
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) launch.cwd = cwd;
  if (auto s = guard_.hand_over(launch, kHandOverTimeout); !s.ok()) return std::move(s).take_error();
  return BuildOutcome::HandedOver;
}

void GtkShell::accept_second_launches() {
  for (LaunchPeer& accepted : guard_.accept_peers()) {
    // A slow peer must not hold the loop: read on a worker, run the callback on the main thread.
    spawn([this, peer = std::move(accepted)] {
      auto launch = InstanceGuard::receive(peer.fd(), kLaunchReadTimeout);
      if (!launch.ok()) return;
      // Acknowledged only once the callback ran: a loop that ends first leaves the peer unanswered.
      Status delivered = on_main([&]() -> Status {
        guarded([&] { fire_second_instance(launch->argv, launch->cwd); });
        return {};
      });
      if (delivered.ok()) InstanceGuard::acknowledge(peer.fd());
    });
  }
}

}  // namespace workers::shell::gtk
