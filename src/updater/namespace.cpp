/*
 * Exposes the Updater to pages as the "updater" namespace and builds its settings.
 * default_settings reads the endpoints and key from the app config's plugin settings, and in test
 * builds may replace them through apply_test_feed. Each command reads its handles from the call's
 * arguments through handle, runs the Updater's check, download or install, and turns the outcome
 * into JSON. download_and_install chains the last two for one update handle, and the installation
 * folder comes from the shell's resource folder.
 */
#include "updater/namespace.h"

#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "net/url.h"
#include "shell/channels.h"
#include "shell/folders.h"
#include "shell/json_text.h"
#include "shell/namespaces.h"

namespace workers::updater {

using shell::NamespaceCall;
using shell::NamespaceRuns;
using shell::Shell;

namespace {

Result<uint64_t> handle(const NamespaceCall& call, const char* key) {
  // A missing key reads as 0, which the next check rejects, so every handle must be a positive
  // 32-bit integer.
  auto rid = call.args.i32_or(key, 0);
  if (!rid.ok()) return std::move(rid).take_error();
  if (*rid <= 0) return fail("invalid args `" + std::string(key) + "` for command `" + call.args.command() + "`: expected a handle");
  return static_cast<uint64_t>(*rid);
}

Result<std::filesystem::path> installation(Shell& shell) { return shell::folders(shell).resource_dir(); }

Result<uint64_t> download(Shell& shell, Updater& updater, const NamespaceCall& call) {
  auto rid = handle(call, "rid");
  if (!rid.ok()) return std::move(rid).take_error();
  // The channel named by the call's onEvent argument is opened before downloading, so a bad
  // channel fails before any network use.
  auto channel = shell::open_channel(shell, call, "onEvent");
  if (!channel.ok()) return std::move(channel).take_error();
  // Each progress event from the updater is forwarded unchanged; the lambda holds references that
  // live only for this call.
  auto bytes = updater.download(*rid, [&](const shell::Json& event) { channel->send(event); });
  // Ended before the answer goes out, so the page has every event once the call resolves.
  channel->end();
  return bytes;
}

// Installs the downloaded bytes into the program's own folder; answers null.
Result<shell::Json> install(Shell& shell, Updater& updater, uint64_t update_rid, uint64_t bytes_rid) {
  // A failure to resolve the folder is passed back before the updater is asked to do anything.
  auto dir = installation(shell);
  if (!dir.ok()) return std::move(dir).take_error();
  // On success the page receives null rather than a status.
  if (auto done = updater.install(update_rid, bytes_rid, *dir); !done.ok()) return std::move(done).take_error();
  return shell::Json(nullptr);
}

}  // namespace

Settings default_settings(const Shell& shell) {
  Settings settings;
  auto config = config::make_app_config();
  const auto& updater = config.plugin_settings["updater"];
  // Entries of the endpoints array that are not strings are skipped.
  for (const auto& endpoint : updater.value("endpoints", nlohmann::json::array())) {
    if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
  }
  // A missing key leaves pubkey empty, which parse_public_key refuses when an install is
  // attempted.
  settings.pubkey = updater.value("pubkey", "");
  settings.current_version = shell.context().version;
  settings.target = platform_target();
#ifdef WORKERS_TEST_UPDATER_FEED
  // A bad test feed is reported on stderr, and the settings read from the config are kept.
  if (const char* text = std::getenv(kTestUpdaterVariable)) {
    if (auto applied = apply_test_feed(settings, text); !applied.ok())
      std::fprintf(stderr, "[workers] %s ignored: %s\n", kTestUpdaterVariable, applied.error().c_str());
  }
#endif
  return settings;
}

Status apply_test_feed(Settings& settings, std::string_view text) {
  auto read = shell::read_json_text(text, shell::JsonTextRules::Peer);
  if (std::holds_alternative<shell::JsonTextFault>(read)) return fail("not JSON");
  const shell::Json& feed = std::get<shell::Json>(read);
  if (!feed.is_object()) return fail("not a JSON object");
  auto endpoints = feed.find("endpoints");
  // A missing or empty endpoints array is refused, so a test feed never leaves the updater without
  // endpoints.
  if (endpoints == feed.end() || !endpoints->is_array() || endpoints->empty()) return fail("no endpoints");
  std::vector<std::string> urls;
  for (const auto& endpoint : *endpoints) {
    auto url = endpoint.is_string() ? net::Url::parse(endpoint.get<std::string>()) : std::nullopt;
    // Only these three host spellings count as loopback; any other host name is refused even if it
    // would reach this machine.
    const bool loopback = url && (url->host() == "127.0.0.1" || url->host() == "localhost" || url->host() == "[::1]");
    // Entries that are not strings fail here too, since url stays empty for them.
    if (!url || url->scheme() != "https" || !loopback) return fail("an endpoint is not https on loopback: " + endpoint.dump());
    urls.push_back(endpoint.get<std::string>());
  }
  auto pubkey = feed.find("pubkey");
  if (pubkey == feed.end() || !pubkey->is_string() || pubkey->get_ref<const std::string&>().empty())
    return fail("no public key");
  std::string ca_file;
  // ca_file is optional; when it is absent, the settings get an empty path.
  if (auto ca = feed.find("ca_file"); ca != feed.end()) {
    if (!ca->is_string()) return fail("ca_file is not a path");
    ca_file = ca->get<std::string>();
  }
  settings.endpoints = std::move(urls);
  settings.pubkey = pubkey->get<std::string>();
  settings.ca_file = std::move(ca_file);
  return {};
}

// Each lambda holds its own copy of the shared_ptr, which keeps the updater alive as long as the
// lambdas exist.
void add_updater_namespace(Shell& shell, std::shared_ptr<Updater> updater) {
  shell.add_namespace(
      "updater",
      {
          {"check",
           [updater](Shell&, const NamespaceCall&) -> Result<shell::Json> {
             auto found = updater->check();
             if (!found.ok()) return std::move(found).take_error();
             // When nothing newer exists the answer is null; otherwise it is the update's JSON,
             // including the handle that download takes.
             if (!*found) return shell::Json(nullptr);
             return (*found)->to_json();
           },
           NamespaceRuns::Worker},
          {"download",
           [updater](Shell& s, const NamespaceCall& call) -> Result<shell::Json> {
             auto bytes = download(s, *updater, call);
             if (!bytes.ok()) return std::move(bytes).take_error();
             // The answer is the bytes handle that install takes as bytesRid.
             return shell::Json(*bytes);
           },
           NamespaceRuns::Worker},
          {"install",
           [updater](Shell& s, const NamespaceCall& call) -> Result<shell::Json> {
             auto rid = handle(call, "rid");
             if (!rid.ok()) return std::move(rid).take_error();
             auto bytes = handle(call, "bytesRid");
             if (!bytes.ok()) return std::move(bytes).take_error();
             return install(s, *updater, *rid, *bytes);
           },
           NamespaceRuns::Worker},
          {"download_and_install",
           [updater](Shell& s, const NamespaceCall& call) -> Result<shell::Json> {
             // rid is read here for install, and download reads it again from the same call.
             auto rid = handle(call, "rid");
             if (!rid.ok()) return std::move(rid).take_error();
             auto bytes = download(s, *updater, call);
             if (!bytes.ok()) return std::move(bytes).take_error();
             return install(s, *updater, *rid, *bytes);
           },
           NamespaceRuns::Worker},
      });
}

}  // namespace workers::updater
