/*
 * Holds the single process-wide client behind a mutex. init_crash_reporting binds it, and each
 * wrapper below copies the shared pointer under the lock and then calls the client outside it, so
 * a client replaced by a later init stays alive until the calls already holding it return. With no
 * client bound, every wrapper does nothing or answers a neutral value.
 */
#include "crash_report/crash_report.h"

#include <cstdlib>
#include <mutex>

#include "crash_report_build_settings.h"

namespace workers::crash_report {
namespace {

// Matches the program's identifier, which names its per-user folders.
constexpr const char* kIdentifier = "com.tavix.workers";

std::mutex g_mutex;
// Never destroyed: reports may still be sent while the process ends.
std::shared_ptr<Client>* g_client = new std::shared_ptr<Client>();

// A relative XDG_CACHE_HOME or HOME is ignored; when neither is absolute, the answer is an empty
// path.
std::filesystem::path default_spool_dir() {
  std::filesystem::path base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".cache";
  } else {
    return {};
  }
  return base / kIdentifier / "crash-reports";
}

}  // namespace

ClientOptions build_options() {
  ClientOptions options;
  options.dsn = build::kDsn;
  options.release = build::kRelease;
  options.environment = kEnvironment;
  options.app_version = build::kAppVersion;
  options.build_sha = build::kBuildSha;
  options.service = kService;
  options.spool_dir = default_spool_dir();
  options.install_crash_handlers = true;
  return options;
}

Result<std::shared_ptr<Client>> init_crash_reporting() { return init_crash_reporting(build_options()); }

Result<std::shared_ptr<Client>> init_crash_reporting(ClientOptions options) {
  auto created = Client::create(std::move(options));
  // A failed create is answered as it is and binds nothing, so any earlier client stays bound.
  if (!created.ok()) return created;
  std::shared_ptr<Client> client = created.value();
  {
    // Bound before the session and the tags, since set_crash_report_tags finds the client only
    // through bound_client.
    std::lock_guard lock(g_mutex);
    *g_client = client;
  }
  client->start_session();
  set_crash_report_tags();
  return client;
}

void set_crash_report_tags() {
  auto client = bound_client();
  if (!client || !client->is_enabled()) return;
  const ClientOptions& options = client->options();
  client->set_tag("app.version", options.app_version);
  client->set_tag("tavix.release", options.release);
  client->set_tag("build.sha", options.build_sha);
  client->set_tag("service", options.service);
}

std::shared_ptr<Client> bound_client() {
  std::lock_guard lock(g_mutex);
  return *g_client;
}

bool is_active() {
  auto client = bound_client();
  return client && client->is_enabled();
}

std::string capture_message(std::string_view message, Level level, const Scope& scope) {
  auto client = bound_client();
  return client ? client->capture_message(message, level, scope) : std::string();
}

void capture_fatal(std::string_view message) {
  if (auto client = bound_client()) client->capture_fatal(message);
}

void refresh_crash_modules() {
  if (auto client = bound_client()) client->refresh_modules();
}

bool flush(std::chrono::milliseconds timeout) {
  auto client = bound_client();
  // Nothing bound counts as flushed.
  return client ? client->flush(timeout) : true;
}

}  // namespace workers::crash_report
