/*
 * Tests the crash-reporting client against a local Sink that records the HTTP requests it
 * receives. Covered are the reporting address parser, the envelope format and its timestamps, and
 * event assembly with tags, scopes and home-folder replacement. Delivery, error texts, the on-disk
 * spool for fatal reports, and stack frames with debug ids are covered too. Delivery tests build
 * options with sink_options, capture, then call flush before reading sink.requests(), because
 * every count and payload check assumes the queue has drained by then. One test also passes the
 * sent bodies to an external node script and checks the JSON it prints.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crash_report/crash_report.h"
#include "crash_report/dsn.h"
#include "crash_report/stacktrace.h"
#include "sink.h"

namespace workers::crash_report {
namespace {

using testing::items_of;
using testing::kTestKey;
using testing::Sink;
namespace fs = std::filesystem;

// A fresh directory under the system temp path that is deleted with all its contents when the
// object goes out of scope, so spool tests never see each other's files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "crash-report-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of its argument in place, which is why it gets the
    // mutable buffer of a local string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Lists only direct entries, without recursion; the spool tests count files at the top level.
  std::vector<fs::path> files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(path_)) found.push_back(entry.path());
    return found;
  }

 private:
  fs::path path_;
};

// Points the options at the sink. It clears spool_dir so nothing reaches disk unless a test sets
// one, leaves crash handlers uninstalled, and bounds connect and total time so a failing send
// still lets flush return.
ClientOptions sink_options(const Sink& sink) {
  ClientOptions options = build_options();
  options.dsn = sink.dsn();
  options.spool_dir.clear();
  options.install_crash_handlers = false;
  options.timeouts.connect = std::chrono::milliseconds(2000);
  options.timeouts.total = std::chrono::milliseconds(5000);
  return options;
}

// ---- The reporting address ------------------------------------------------------------------

TEST(CrashReportDsn, ReadsTheServiceFormAndLoopbackSinks) {
  const std::string key = kTestKey;
  struct Case {
    std::string dsn;
    std::string url;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"https://" + key + "@o17.ingest.example.io/4507", "https://o17.ingest.example.io/api/4507/envelope/", false},
      {"https://" + key + "@ingest.example.io:8443/9", "https://ingest.example.io:8443/api/9/envelope/", false},
      {"http://" + key + "@127.0.0.1:5000/42", "http://127.0.0.1:5000/api/42/envelope/", true},
      {"http://" + key + "@localhost/1", "http://localhost/api/1/envelope/", true},
      {"http://" + key + "@[::1]:9000/7", "http://[::1]:9000/api/7/envelope/", true},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.dsn);
    ASSERT_TRUE(dsn.ok()) << c.dsn << ": " << dsn.error();
    EXPECT_EQ(dsn->envelope_url(), c.url);
    EXPECT_EQ(dsn->public_key, key);
    EXPECT_EQ(dsn->loopback, c.loopback) << c.dsn;
    // The key goes into the auth header, never into the URL, so the URL may be logged.
    EXPECT_EQ(dsn->envelope_url().find(key), std::string::npos);
  }
}

TEST(CrashReportDsn, RefusesMalformedAddressesWithoutRepeatingTheKey) {
  const std::string key = kTestKey;
  // Each entry must be refused; the trailing notes name the one thing wrong with it.
  const std::vector<std::string> bad = {
      key,                                                       // no scheme
      "ftp://" + key + "@ingest.example.io/1",                   // scheme
      "http://" + key + "@ingest.example.io/1",                  // plain http off loopback
      "https://ingest.example.io/1",                             // no key
      "https://" + key.substr(1) + "@ingest.example.io/1",       // short key
      "https://" + key + "X@ingest.example.io/1",                // not hex
      "https://" + key + ":secret@ingest.example.io/1",          // secret part
      "https://" + key + "@/1",                                  // no host
      "https://" + key + "@ingest.example.io",                   // no project
      "https://" + key + "@ingest.example.io/",                  // empty project
      "https://" + key + "@ingest.example.io/abc",               // project not a number
      "https://" + key + "@ingest.example.io/prefix/1",          // path beyond the project
      "https://" + key + "@ingest.example.io:99999/1",           // port
      "https://" + key + "@ingest.example.io/1?x=" + key,        // query
      "https://" + key + "@ingest example.io/1",                 // host characters
  };
  for (const auto& text : bad) {
    auto dsn = parse_dsn(text);
    ASSERT_FALSE(dsn.ok()) << text;
    EXPECT_EQ(dsn.error().find(key), std::string::npos) << dsn.error();
    // Also searching for key.substr(1) catches an error text that quotes the shortened key of the
    // "short key" case.
    EXPECT_EQ(dsn.error().find(key.substr(1)), std::string::npos) << dsn.error();
  }

  // The same bad project id through init_crash_reporting: the parser's message comes back behind
  // an "invalid value for DSN: " prefix.
  ClientOptions options;
  options.dsn = "https://" + key + "@ingest.example.io/abc";
  auto client = init_crash_reporting(options);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error(), "invalid value for DSN: the project id is not a decimal number");
}

// ---- Wire format -----------------------------------------------------------------------------

TEST(CrashReportEnvelope, TimestampsAreUtcWithMilliseconds) {
  struct Case {
    int64_t seconds;
    int millis;
    const char* text;
  };
  // Millis are written as three digits with leading zeros, so 5 becomes ".005"; the year 2000 and
  // 2100 cases check both sides of the century leap-year rule.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000Z"},
      {951782400, 5, "2000-02-29T00:00:00.005Z"},  // leap day of a century leap year
      {1700000000, 123, "2023-11-14T22:13:20.123Z"},
      {4107542399, 999, "2100-02-28T23:59:59.999Z"},  // 2100 is not a leap year
  };
  for (const auto& c : cases) {
    char out[kTimestampSize];
    // format_timestamp returns the count of characters written, and only that many are read from
    // out, so no terminating zero is assumed.
    std::size_t size = format_timestamp(c.seconds, c.millis, out);
    EXPECT_EQ(std::string(out, size), c.text);
  }
}

TEST(CrashReportEnvelope, ItemLengthsFrameMultiLinePayloads) {
  // The first payload contains a newline, so items must be cut by their stated length; a reader
  // splitting on lines would break this payload in two.
  std::string body = serialize_envelope("abc", {{"event", "{\"a\":\n1}"}, {"session", "{}"}});
  auto envelope = testing::parse_envelope(body);
  EXPECT_EQ(envelope.header, nlohmann::json({{"event_id", "abc"}}));
  ASSERT_EQ(envelope.items.size(), 2u);
  EXPECT_EQ(envelope.items[0].payload, nlohmann::json({{"a", 1}}));
  EXPECT_EQ(envelope.items[1].type, "session");
}

TEST(CrashReportEnvelope, EventsCarryNoUserOrHostUnlessTheScopeSaysSo) {
  Identity identity{"v1", "production", "workers.native", "1", "6.1.0", {}};
  EventInput input;
  input.event_id = new_event_id();
  input.timestamp = now_timestamp();
  input.message = "hello";
  // An empty Scope adds only the given tags: none of user, server_name, fingerprint, extra,
  // exception or request appear.
  Json plain = make_event(identity, {{"service", "x"}}, Scope{}, input);
  for (const char* key : {"user", "server_name", "fingerprint", "extra", "exception", "request"}) {
    EXPECT_FALSE(plain.contains(key)) << key;
  }
  // The search runs over the serialized text, so ip_address is absent at any depth, not just the
  // top level.
  EXPECT_EQ(plain.dump().find("ip_address"), std::string::npos);

  Scope scope;
  scope.tags = {{"service", "override"}, {"refresh.status", "401"}};
  scope.user_id = "user-1";
  Json scoped = make_event(identity, {{"service", "x"}, {"app.version", "1"}}, scope, input);
  EXPECT_EQ(scoped["user"], Json({{"id", "user-1"}}));
  // Scope tags overwrite global tags with the same key (service becomes override) and add new
  // ones, while global keys the scope lacks, such as app.version, stay.
  EXPECT_EQ(scoped["tags"], Json({{"service", "override"}, {"app.version", "1"}, {"refresh.status", "401"}}));
  // new_event_id yields a 32-character id.
  EXPECT_EQ(input.event_id.size(), 32u);
}

// The user's home folder (and so the user's name) is written "~" in every text of a report:
// module paths, the exception, the message. A folder that only begins the same stays.
TEST(CrashReportEnvelope, TheHomeFolderIsWrittenAsATilde) {
  // The last Identity field lists the home folders to replace with "~".
  Identity identity{"v1", "production", "workers.native", "1", "6.1.0", {"/home/someone"}};
  EventInput input;
  input.event_id = new_event_id();
  input.timestamp = now_timestamp();
  input.message = "cannot write /home/someone/.cache/x: denied";
  input.exception = ExceptionInfo{"FatalStop", "no /home/someone", "fatal_stop"};
  input.debug_meta = {{"images", {{{"code_file", "/home/someone/.local/opt/tavix/workers"}},
                                  {{"code_file", "/home/someone-else/lib.so"}},
                                  {{"code_file", "/usr/lib/libc.so.6"}}}}};
  Json event = make_event(identity, {}, Scope{}, input);
  EXPECT_EQ(event["logentry"]["formatted"], "cannot write ~/.cache/x: denied");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "no ~");
  const Json& images = event["debug_meta"]["images"];
  EXPECT_EQ(images[0]["code_file"], "~/.local/opt/tavix/workers");
  // "/home/someone-else" begins with the home folder's text but names another folder, so it stays.
  // The replacement needs the match to end at a "/" or at the end of the text, as "no ~" shows.
  EXPECT_EQ(images[1]["code_file"], "/home/someone-else/lib.so");
  EXPECT_EQ(images[2]["code_file"], "/usr/lib/libc.so.6");
}

// ---- Delivery --------------------------------------------------------------------------------

TEST(CrashReportClient, WarningGoesOutWithGlobalTagsAndItsOwnScope) {
  Sink sink;
  // init_crash_reporting registers the client that the free functions is_active and
  // capture_message use below.
  auto started = init_crash_reporting(sink_options(sink));
  ASSERT_TRUE(started.ok()) << started.error();
  auto client = started.value();
  ASSERT_TRUE(is_active());

  Scope scope;
  scope.tags = {{"refresh.window", "main"}, {"refresh.status", "401"}, {"refresh.reason", "bad_jwt"}};
  scope.fingerprint = {"session-refresh-rejected", "bad_jwt"};
  scope.user_id = "user-7";
  scope.extra = {{"recent_refreshes", Json::array({{{"window", "main"}}})}};
  EXPECT_FALSE(capture_message("Session refresh rejected: bad_jwt", Level::Warning, scope).empty());
  EXPECT_FALSE(capture_message("File dialog could not be opened: gone", Level::Warning).empty());
  // flush waits up to the given time for queued envelopes to go out; every count below depends on
  // it returning true.
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));

  auto requests = sink.requests();
  // Three requests: one session envelope sent at start, then one per captured message.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
    const std::string& auth = request.headers.at("x-sentry-auth");
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(auth.rfind("Sentry sentry_version=7, ", 0), 0u) << auth;
    EXPECT_NE(auth.find(std::string("sentry_key=") + kTestKey), std::string::npos);
    // The key travels only in the x-sentry-auth header, never inside the envelope body.
    EXPECT_EQ(request.body.find(kTestKey), std::string::npos);
  }

  auto sessions = items_of(requests, "session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].payload["init"], true);
  EXPECT_EQ(sessions[0].payload["status"], "ok");
  EXPECT_EQ(sessions[0].payload["attrs"]["release"], client->options().release);
  // The session carries no "did", in line with events that carry no user unless a scope sets one.
  EXPECT_FALSE(sessions[0].payload.contains("did"));

  auto events = items_of(requests, "event");
  ASSERT_EQ(events.size(), 2u);
  const Json global = {{"app.version", client->options().app_version},
                       {"tavix.release", client->options().release},
                       {"build.sha", client->options().build_sha},
                       {"service", "workers-desktop-native"}};
  const Json& scoped = events[0].payload;
  EXPECT_EQ(scoped["level"], "warning");
  EXPECT_EQ(scoped["logentry"]["formatted"], "Session refresh rejected: bad_jwt");
  EXPECT_EQ(scoped["release"], client->options().release);
  EXPECT_EQ(scoped["environment"], "production");
  Json expected_tags = global;
  // Built the same way as the client merges tags: global tags first, then scope tags overwrite or
  // add.
  for (const auto& [k, v] : scope.tags) expected_tags[k] = v;
  EXPECT_EQ(scoped["tags"], expected_tags);
  EXPECT_EQ(scoped["fingerprint"], Json(scope.fingerprint));
  EXPECT_EQ(scoped["user"], Json({{"id", "user-7"}}));
  EXPECT_EQ(scoped["extra"], scope.extra);

  // The scope went with its one message only.
  const Json& plain = events[1].payload;
  EXPECT_EQ(plain["tags"], global);
  EXPECT_FALSE(plain.contains("user"));
  EXPECT_FALSE(plain.contains("fingerprint"));
  EXPECT_FALSE(plain.contains("extra"));
}

TEST(CrashReportClient, TextsThatAreNotUtf8StillGoOut) {
  Sink sink;
  // This client is used through its own methods rather than the free functions.
  auto client = Client::create(sink_options(sink)).value();
  client->set_tag("path", "/home/\xe9t\xe9");
  EXPECT_FALSE(client->capture_message("open failed: \xff", Level::Warning).empty());
  EXPECT_FALSE(client->capture_fatal("cannot read \xfe").empty());
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  auto events = items_of(sink.requests(), "event");
  ASSERT_EQ(events.size(), 2u);
  // Bytes that are not valid UTF-8 come out as U+FFFD, encoded ef bf bd, so the event still
  // serializes as JSON and is sent instead of being dropped.
  EXPECT_EQ(events[0].payload["logentry"]["formatted"], "open failed: \xef\xbf\xbd");
  EXPECT_EQ(events[1].payload["exception"]["values"][0]["value"], "cannot read \xef\xbf\xbd");
}

TEST(CrashReportClient, DisabledClientSendsAndKeepsNothing) {
  TempDir spool;
  ClientOptions options = build_options();
  // An empty dsn yields a client that is created successfully but disabled.
  options.dsn.clear();
  options.spool_dir = spool.path();
  options.install_crash_handlers = false;
  auto started = init_crash_reporting(options);
  ASSERT_TRUE(started.ok());
  auto client = started.value();
  EXPECT_FALSE(client->is_enabled());
  EXPECT_FALSE(is_active());
  EXPECT_TRUE(client->tags().empty());
  // Disabled captures return an empty id, and flush with a zero wait still succeeds because
  // nothing is queued.
  EXPECT_EQ(capture_message("nobody hears this", Level::Warning), "");
  capture_fatal("nor this");
  EXPECT_EQ(client->capture_crash({"T", "v", "m"}), "");
  EXPECT_TRUE(flush(std::chrono::milliseconds(0)));
  // Even with spool_dir set, the fatal and crash captures leave no file behind.
  EXPECT_TRUE(spool.files().empty());
}

TEST(CrashReportClient, DeliveryErrorsNeverCarryTheKey) {
  Sink sink;
  uint16_t closed_port = 0;
  {
    // The inner sink is destroyed at the end of this block, leaving a port on which nothing
    // listens, used for the unreachable case.
    Sink gone;
    closed_port = gone.port();
  }
  struct Case {
    int status;
    bool reachable;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {403, true, "the service answered 403"},
      {503, true, "the service answered 503"},
      {200, false, "send failed: "},
  };
  for (const auto& c : cases) {
    sink.set_status(c.status);
    ClientOptions options = sink_options(sink);
    // Plain http is accepted here only because the host is loopback.
    if (!c.reachable) options.dsn = std::string("http://") + kTestKey + "@127.0.0.1:" + std::to_string(closed_port) + "/42";
    auto client = Client::create(options).value();
    client->capture_message("m", Level::Warning);
    // flush returns true even when delivery failed; the failure shows only in last_error.
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
    std::string error = client->last_error();
    // Each error starts with the expected text (the status code, or "send failed: ") and must
    // never contain the key.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(error.find(kTestKey), std::string::npos) << error;
  }
}

TEST(CrashReportClient, CrashReportWaitsInTheSpoolUntilTheServiceHasIt) {
  Sink sink;
  TempDir spool;
  ClientOptions options = sink_options(sink);
  options.spool_dir = spool.path();

  // The service is down: the report stays on disk, readable by its owner only.
  sink.set_status(503);
  {
    auto client = Client::create(options).value();
    EXPECT_FALSE(client->capture_fatal("Failed to setup app: boom").empty());
    // A second capture_fatal on the same client returns an empty id, so one client produces at
    // most one fatal report.
    EXPECT_EQ(client->capture_fatal("a second fatal stop"), "");
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  }
  auto files = spool.files();
  ASSERT_EQ(files.size(), 1u);
  // The report file has mode 0600 and the spool directory 0700.
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(spool.path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // The next start sends it and forgets it.
  sink.set_status(200);
  std::size_t before = sink.requests().size();
  {
    auto client = Client::create(options).value();
    // A new client on the same spool sends the waiting report on its own; flush waits until that
    // send is done.
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  }
  EXPECT_TRUE(spool.files().empty());
  auto requests = sink.requests();
  // Exactly one new request arrives: the spooled report, after which its file is deleted.
  ASSERT_EQ(requests.size(), before + 1);
  auto events = items_of({requests.back()}, "event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["level"], "fatal");
  EXPECT_EQ(events[0].payload["exception"]["values"][0]["value"], "Failed to setup app: boom");

  // A report the service refuses outright is not kept for ever either.
  sink.set_status(400);
  {
    auto client = Client::create(options).value();
    client->capture_fatal("refused");
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  }
  EXPECT_TRUE(spool.files().empty());
}

TEST(CrashReportClient, SpoolKeepsOnlyTheNewestReportsAndDropsHalfWrittenOnes) {
  Sink sink;
  TempDir spool;
  ClientOptions options = sink_options(sink);
  options.spool_dir = spool.path();
  options.max_spooled = 2;
  auto now = fs::file_time_type::clock::now();
  // File i is written 10 - i minutes in the past, so report-3 is the newest and report-0 the
  // oldest.
  for (int i = 0; i < 4; ++i) {
    fs::path file = spool.path() / ("report-" + std::to_string(i) + ".envelope");
    std::ofstream(file) << serialize_envelope("", {{"event", Json({{"n", i}}).dump()}});
    fs::last_write_time(file, now - std::chrono::minutes(10 - i));
  }
  // A leftover .tmp file with cut-off JSON stands for a write that never finished; it must be
  // removed without being sent.
  std::ofstream(spool.path() / ".partial.envelope.tmp") << "{\"event_id\":";

  auto client = Client::create(options).value();
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  EXPECT_TRUE(spool.files().empty());
  auto events = items_of(sink.requests(), "event");
  ASSERT_EQ(events.size(), 2u);
  // With max_spooled = 2, only reports 3 and 2 are sent, newest first; reports 0 and 1 and the
  // partial file are deleted unsent.
  EXPECT_EQ(events[0].payload["n"], 3);
  EXPECT_EQ(events[1].payload["n"], 2);
}

// What the service's own parser (from npm) makes of the envelopes as they were sent.
Json parse_with_service_parser(const std::vector<testing::SinkRequest>& requests, const fs::path& dir) {
  // Each body is written to its own file in dir, and the file paths are passed as arguments to the
  // script named by WORKERS_NODE and ENVELOPE_CHECK.
  std::string command = std::string(WORKERS_NODE) + " " + ENVELOPE_CHECK;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    fs::path file = dir / ("envelope-" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << requests[i].body;
    command += " " + file.string();
  }
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    // A non-zero exit returns a null Json, which fails the caller's is_array check.
    if (::pclose(pipe) != 0) return nullptr;
  }
  // With exceptions off, output that is not JSON yields a discarded value instead of throwing,
  // which also fails is_array.
  return Json::parse(output, nullptr, false);
}

TEST(CrashReportClient, ReportsReadByTheServiceParserCarryWhatADeveloperNeeds) {
  Sink sink;
  TempDir dir;
  auto client = Client::create(sink_options(sink)).value();
  // start_session sends its own envelope first, so requests arrive as session, message, crash.
  client->start_session();
  // A handled failure told at error level is no failure of the session.
  EXPECT_FALSE(client->capture_message("Session refresh rejected: bad_jwt", Level::Error).empty());
  EXPECT_FALSE(client->capture_fatal("window main could not be created").empty());
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  auto requests = sink.requests();
  ASSERT_EQ(requests.size(), 3u);

  Json parsed = parse_with_service_parser(requests, dir.path());
  ASSERT_TRUE(parsed.is_array()) << "the service's parser refused an envelope";
  ASSERT_EQ(parsed.size(), 3u);
  for (const Json& envelope : parsed) {
    // Stamped when it went out, in the service's time format.
    EXPECT_EQ(envelope["header"]["sent_at"].get<std::string>().size(), 24u) << envelope["header"];
  }
  const Json& message = parsed[1]["items"][0]["payload"];
  EXPECT_EQ(parsed[1]["header"]["event_id"], message["event_id"]);
  EXPECT_EQ(message["logentry"]["formatted"], "Session refresh rejected: bad_jwt");
  // A message event carries no debug_meta; only the crash below lists loaded images.
  EXPECT_FALSE(message.contains("debug_meta"));

  const Json& crash = parsed[2]["items"][0]["payload"];
  const Json& frames = crash["exception"]["values"][0]["stacktrace"]["frames"];
  ASSERT_TRUE(frames.is_array());
  ASSERT_GT(frames.size(), 2u);
  // Every frame's address is a hex string beginning with "0x".
  for (const Json& frame : frames) EXPECT_EQ(frame["instruction_addr"].get<std::string>().rfind("0x", 0), 0u);
  // The images name this very program with its build id, so its frames can be symbolicated.
  const Json& images = crash["debug_meta"]["images"];
  ASSERT_TRUE(images.is_array());
  // The first entry of loaded_modules is taken to be the running test program.
  auto program = loaded_modules().front();
  ASSERT_FALSE(program.build_id.empty());
  bool found = false;
  for (const Json& image : images) {
    if (image["code_id"] == program.build_id) {
      found = true;
      EXPECT_EQ(image["debug_id"], debug_id_from_build_id(program.build_id));
      EXPECT_EQ(image["type"], "elf");
    }
  }
  EXPECT_TRUE(found);

  const Json& session = parsed[2]["items"][1]["payload"];
  EXPECT_EQ(session["status"], "crashed");
  // The crash envelope also carries the session update: status crashed with one error, so the
  // Error-level message did not count as a session failure.
  EXPECT_EQ(session["errors"], 1);
}

TEST(CrashReportStack, DebugIdsAndSignalSafeFrames) {
  // The first three GUID fields of the build id read little-endian; short ids are padded.
  EXPECT_EQ(debug_id_from_build_id("00112233445566778899aabbccddeeff0102"), "33221100-5544-7766-8899-aabbccddeeff");
  // "0102" is padded with zero bytes to 16, so the first field 01 02 00 00 reversed reads
  // 00000201.
  EXPECT_EQ(debug_id_from_build_id("0102"), "00000201-0000-0000-0000-000000000000");

  const uintptr_t frames[] = {0x1a, 0x2b0, 0xffffffffffffffff};
  char out[256];
  // Frames are written in reverse array order, and the return value is the length written into
  // out.
  std::size_t size = write_frames_json(frames, 3, out, sizeof out);
  EXPECT_EQ(std::string(out, size), R"([{"instruction_addr":"0xffffffffffffffff"},)"
                                    R"({"instruction_addr":"0x2b0"},{"instruction_addr":"0x1a"}])");
  // The buffer-based writer must produce the same frames array as stacktrace_json.
  EXPECT_EQ(Json::parse(std::string(out, size)), stacktrace_json({0x1a, 0x2b0, 0xffffffffffffffff})["frames"]);
  // A 40-byte buffer is too small for the whole array, and the writer returns 0 instead of a
  // truncated array.
  EXPECT_EQ(write_frames_json(frames, 3, out, 40), 0u);
}

}  // namespace
}  // namespace workers::crash_report
