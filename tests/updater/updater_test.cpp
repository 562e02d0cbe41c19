// The updater against a feed served over TLS on loopback, with updates signed by the
// minisign tool under a key made for the test.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "../shell/program_authority.h"
#include "shell/sim/folders.h"
#include "shell/sim/sim_shell.h"
#include "minisign_tool.h"
#include "tls_server.h"
#include "updater/install.h"
#include "updater/namespace.h"
#include "updater/updater.h"
#include "updater/version.h"

namespace workers::updater {
namespace {

namespace fs = std::filesystem;
using testing::TlsAnswer;
using testing::TlsServer;
using testing::base64;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are made first, so nested entries can be written into a fresh installation
// folder.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every path under `root` with its kind and content: what "byte for byte as it was" compares.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend through symbolic links, and is_symlink is asked before
  // is_directory, which would follow the link; so a link is recorded by its target text.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = "file:" + read_file(it->path());
  }
  return out;
}

// One archive member: a symbolic link when `link` is set, else a hard link when `hard` is set,
// else a regular file holding `content`.
struct Entry {
  std::string path;
  std::string content;
  std::string link;  // a symbolic link to this target
  std::string hard;  // a hard link to this path
};

// A gzip-compressed tar of the entries, in order.
void make_archive(const fs::path& file, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (!e.hard.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.hard.c_str());
      archive_entry_set_perm(entry, 0644);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // Only the program gets the executable mode, which the install test checks is kept after
      // installing.
      archive_entry_set_perm(entry, e.path == kProgramName ? 0755 : 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    // Link entries have empty content, so nothing follows their headers.
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A complete release as the installation expects it: the install marker, a program script that
// prints its version, a backend file and a launcher whose Exec and Icon name paths of the build
// machine, which installing must rewrite.
std::vector<Entry> release(const std::string& version) {
  return {{kInstallMarker, "1\n"},
          {kProgramName, "#!/bin/sh\necho " + version + "\n"},
          {"bundled-resources/python-backend/README", "backend " + version + "\n"},
          {"workers.desktop", "[Desktop Entry]\nName=Tavix\nExec=\"/builder/tavix/workers\" %u\nIcon=/builder/x.png\n"}};
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder with its own TLS server, two key pairs ("key", which
  // settings() trusts, and "other", which it does not) and release 5.9.156 installed at
  // dir/opt/tavix, whose snapshot in `before` is what every refusal must leave untouched.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    char pattern[] = "/tmp/updater-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    server = std::make_unique<TlsServer>(dir);
    // Without a running server no test here can reach a feed, so it is skipped rather than failed.
    if (!server->ok()) GTEST_SKIP() << "no TLS server on loopback (openssl missing?)";
    ASSERT_TRUE(testing::make_minisign_key(dir / "key"));
    ASSERT_TRUE(testing::make_minisign_key(dir / "other"));
    install_dir = dir / "opt" / "tavix";
    for (const auto& e : release("5.9.156")) write_file(install_dir / e.path, e.content);
    ::chmod((install_dir / kProgramName).c_str(), 0755);
    before = snapshot(install_dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Points the updater at this server's feed, trusts the base64 of the whole key.pub file and the
  // server's own certificate as its CA, and downloads into the test folder.
  Settings settings() {
    Settings s;
    s.endpoints = {server->url("/feed.json")};
    s.pubkey = base64(read_file(dir / "key.pub"));
    s.current_version = "5.9.156";
    s.target = "linux-x86_64";
    s.download_dir = dir;
    s.ca_file = server->ca_file().string();
    return s;
  }

  // Publishes `entries` as /update.tar.gz signed by `key` with `comment`, and the feed naming `version`.
  void publish(const std::vector<Entry>& entries, const std::string& version, const std::string& comment,
               const std::string& key = "key", bool legacy = false, const std::string& url = "") {
    // The archive and its signature always go to the same two names, so each publish replaces both
    // and both scripted answers.
    fs::path archive = dir / "update.tar.gz";
    make_archive(archive, entries);
    ASSERT_TRUE(testing::minisign_sign(dir / key, archive, dir / "update.minisig", comment, legacy));
    std::string bytes = read_file(archive);
    // The archive's bytes are copied into the answer now; a case that wants different bytes served
    // has to set the answer again, as the truncated download does.
    server->answer("/update.tar.gz", TlsAnswer{200, {{"Content-Type", "application/gzip"}}, bytes});
    // The feed's version is set apart from the release inside, so a case can make the two
    // disagree.
    Json feed = {{"version", version},
                 {"notes", "Fixes"},
                 {"pub_date", "2026-12-01T00:00:00Z"},
                 {"min_version", "5.9.100"},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", url.empty() ? server->url("/update.tar.gz") : url},
                     {"signature", base64(read_file(dir / "update.minisig"))}}}}}};
    server->answer("/feed.json", TlsAnswer{200, {{"Content-Type", "application/json"}}, feed.dump()});
  }

  // Check, download, install; answers the first error.
  Status update(Updater& updater) {
    // check answers an optional update; an empty one means nothing newer, reported here as the
    // error "no update". The update's rid ties the download and the install to it.
    auto found = updater.check();
    if (!found.ok()) return std::move(found).take_error();
    if (!*found) return fail("no update");
    auto bytes = updater.download((*found)->rid, {});
    if (!bytes.ok()) return std::move(bytes).take_error();
    return updater.install((*found)->rid, *bytes, install_dir);
  }

  fs::path dir, install_dir;
  std::unique_ptr<TlsServer> server;
  std::map<std::string, std::string> before;
};

// The cases cover a leading "v" being ignored, a missing part counting as zero, a pre-release
// sorting before its release, numeric pre-release parts compared as numbers (10 after 2), and a
// word part sorting after a numeric one.
TEST(UpdaterVersion, ComparesPartByPartWithPreReleasesFirst) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"5.9.157", "5.9.156", 1}, {"5.10.0", "5.9.156", 1},  {"v5.9.156", "5.9.156", 0},
               {"5.9", "5.9.0", 0},       {"6.0.0-beta.2", "6.0.0", -1}, {"6.0.0-beta.10", "6.0.0-beta.2", 1},
               {"6.0.0-alpha", "6.0.0-1", 1}};
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = compare(*a, *b);
    // The result is reduced to its sign, so any positive or negative value from compare passes.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  // An empty string, a non-numeric part, an empty part, a trailing dot and an empty pre-release
  // each fail to parse.
  for (const char* bad : {"", "5.x.1", "5..1", "5.9.", "6.0.0-"}) EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdaterFeed, AnswersOnlyANewerUpdateForThisPlatform) {
  auto feed = [](const std::string& version, const std::string& url) {
    return Json{{"version", version}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}}.dump();
  };
  // A newer version comes back as ok with a filled optional, and the feed's own text stays
  // reachable through `raw`.
  auto newer = read_feed(feed("5.9.157", "https://u.invalid/a.tgz"), "linux-x86_64", "5.9.156");
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "5.9.157");
  EXPECT_EQ((*newer)->raw["platforms"]["linux-x86_64"]["url"], "https://u.invalid/a.tgz");

  // The same version, an older one and a pre-release of the current one all answer ok with nothing
  // to offer.
  for (const char* same_or_older : {"5.9.156", "5.9.100", "5.9.157-rc.1"}) {
    auto r = read_feed(feed(same_or_older, "https://u.invalid/a.tgz"), "linux-x86_64", "5.9.157");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r) << same_or_older;
  }
  auto plain = read_feed(feed("5.9.157", "http://u.invalid/a.tgz"), "linux-x86_64", "5.9.156");
  EXPECT_EQ(plain.ok() ? "" : plain.error(), "the update's address is not https: http://u.invalid/a.tgz");
  // A feed with no entry for the asked target is an error, not "no update", and so is JSON that is
  // not an object.
  EXPECT_FALSE(read_feed(feed("5.9.157", "https://u.invalid/a.tgz"), "linux-aarch64", "5.9.156").ok());
  EXPECT_FALSE(read_feed("[1]", "linux-x86_64", "5.9.156").ok());
}

TEST(UpdaterTestFeed, OnlyALoopbackHttpsFeedWithAKeyReplacesTheBuildsOwn) {
  // The build's own settings, which every case starts from and which a refusal must leave as they
  // were.
  const Settings build = [] {
    Settings s;
    s.endpoints = {"https://app.example/download/desktop/updater"};
    s.pubkey = "built-in";
    return s;
  }();
  struct Case {
    const char* text;
    const char* error;  // empty: taken
  } cases[] = {
      {R"({"endpoints": ["https://127.0.0.1:4443/feed.json", "https://localhost/f"], "pubkey": "k", "ca_file": "/t/ca.pem"})", ""},
      {R"({"endpoints": ["https://127.0.0.1:4443/feed.json", "https://updates.example/f"], "pubkey": "k"})", "not https on loopback"},
      {R"({"endpoints": ["http://127.0.0.1:4443/feed.json"], "pubkey": "k"})", "not https on loopback"},
      {R"({"endpoints": ["https://127.0.0.1.example/f"], "pubkey": "k"})", "not https on loopback"},
      {R"({"endpoints": ["https://127.0.0.1@updates.example/f"], "pubkey": "k"})", "not https on loopback"},
      {R"({"endpoints": [], "pubkey": "k"})", "no endpoints"},
      {R"({"endpoints": ["https://127.0.0.1/f"]})", "no public key"},
      {R"({"endpoints": ["https://127.0.0.1/f"], "pubkey": "k", "ca_file": 1})", "ca_file"},
      {"endpoints=https://127.0.0.1/f", "not JSON"},
  };
  for (const auto& c : cases) {
    Settings s = build;
    auto applied = apply_test_feed(s, c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(applied.ok()) << c.text << ": " << applied.error();
      EXPECT_EQ(s.endpoints, (std::vector<std::string>{"https://127.0.0.1:4443/feed.json", "https://localhost/f"}));
      EXPECT_EQ(s.pubkey, "k");
      EXPECT_EQ(s.ca_file, "/t/ca.pem");
      continue;
    }
    ASSERT_FALSE(applied.ok()) << c.text;
    // The check is on a part of the message, so the refusal's wording can carry more detail around
    // it.
    EXPECT_NE(applied.error().find(c.error), std::string::npos) << c.text << ": " << applied.error();
    EXPECT_EQ(s.endpoints, build.endpoints) << c.text;
    EXPECT_EQ(s.pubkey, build.pubkey) << c.text;
  }
}

TEST_F(UpdaterTest, ANewerSignedReleaseInstallsInBothSignatureForms) {
  // The first pass updates 5.9.156 to 5.9.157 with the hashed signature form; the second updates
  // that result to 5.9.158 with the legacy form, so current_version is raised to match.
  for (bool legacy : {false, true}) {
    std::string version = legacy ? "5.9.158" : "5.9.157";
    // The trusted comment carries "version:" plus the release's version, which the updater
    // compares with what the feed offered.
    publish(release(version), version, "timestamp:1\tversion:" + version, "key", legacy);
    Settings s = settings();
    s.current_version = legacy ? "5.9.157" : "5.9.156";
    Updater updater(s);
    auto done = update(updater);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(read_file(install_dir / kProgramName), "#!/bin/sh\necho " + version + "\n");
    // The program's executable bit survives the install.
    EXPECT_EQ(fs::status(install_dir / kProgramName).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The launcher names this installation, not the folder the release was built in.
    EXPECT_EQ(read_file(install_dir / "workers.desktop"),
              "[Desktop Entry]\nName=Tavix\nExec=\"" + (install_dir / kProgramName).string() + "\" %u\nIcon=" +
                  (install_dir / "icons/workers.png").string() + "\n");
    // Nothing is left beside the installation or in the download folder.
    for (const auto& e : fs::directory_iterator(install_dir.parent_path())) EXPECT_EQ(e.path(), install_dir);
    // rfind with a start of 0 only matches at the front, so this finds any leftover whose name
    // begins with "workers-update-".
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().rfind("workers-update-", 0), std::string::npos);
  }
}

TEST_F(UpdaterTest, TheSecondEndpointAnswersWhenTheFirstFails) {
  publish(release("5.9.157"), "5.9.157", "version:5.9.157");
  Settings s = settings();
  // The first endpoint answers 404, the second is plain http to port 1, the third is the real
  // feed; the request log shows only the first and third reached this server.
  s.endpoints = {server->url("/missing.json"), "http://127.0.0.1:1/feed.json", server->url("/feed.json")};
  Updater updater(s);
  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(*found);
  // The feed's own fields reach callers under rawJson.
  EXPECT_EQ((*found)->to_json()["rawJson"]["min_version"], "5.9.100");
  EXPECT_EQ(server->requests(), (std::vector<std::string>{"/missing.json", "/feed.json"}));

  s.endpoints = {server->url("/missing.json")};
  auto none = Updater(s).check();
  ASSERT_FALSE(none.ok());
  // With every endpoint failing, the error names the status the server gave.
  EXPECT_NE(none.error().find("answered 404"), std::string::npos) << none.error();
}

TEST_F(UpdaterTest, EachRefusalLeavesTheInstallationAsItWas) {
  // Each case publishes something wrong, then runs the whole check, download and install; every
  // one must fail with its message part and leave the installation, the folder above it and the
  // test folder exactly as SetUp made them.
  struct Case {
    const char* name;
    std::function<void()> publish;
    const char* error_part;
  } cases[] = {
      {"an older signed release behind a newer feed version",
       [&] { publish(release("5.9.150"), "5.9.157", "timestamp:1\tversion:5.9.150"); }, "signed update is version 5.9.150"},
      {"a signature without a version", [&] { publish(release("5.9.157"), "5.9.157", "timestamp:1"); },
       "signed update is version (unnamed)"},
      {"a signature by another key", [&] { publish(release("5.9.157"), "5.9.157", "version:5.9.157", "other"); },
       "signed with another key"},
      {"a truncated download",
       [&] {
         publish(release("5.9.157"), "5.9.157", "version:5.9.157");
         std::string bytes = read_file(dir / "update.tar.gz");
         // Serves half the archive while announcing its full size through short_by, so the body
         // ends early.
         server->answer("/update.tar.gz", TlsAnswer{200, {}, bytes.substr(0, bytes.size() / 2), bytes.size() - bytes.size() / 2});
       },
       "could not be downloaded"},
      {"a redirect to plain http",
       [&] {
         publish(release("5.9.157"), "5.9.157", "version:5.9.157");
         // The error names the 302 itself, so the redirect is refused rather than followed to
         // plain http.
         server->answer("/update.tar.gz", TlsAnswer{302, {{"Location", "http://127.0.0.1:1/update.tar.gz"}}, ""});
       },
       "answered 302"},
      {"a download address on plain http",
       [&] { publish(release("5.9.157"), "5.9.157", "version:5.9.157", "key", false, "http://127.0.0.1:1/u.tgz"); },
       "not https"},
      {"an entry climbing out with ..",
       [&] {
         auto entries = release("5.9.157");
         entries.push_back({"../escaped", "x"});
         publish(entries, "5.9.157", "version:5.9.157");
       },
       "leaves the installation folder"},
      {"an absolute entry",
       [&] {
         auto entries = release("5.9.157");
         // The absolute entry goes first, ahead of the marker and the program.
         entries.insert(entries.begin(), {(dir / "absolute").string(), "x"});
         publish(entries, "5.9.157", "version:5.9.157");
       },
       "leaves the installation folder"},
      {"a link pointing out",
       [&] {
         auto entries = release("5.9.157");
         // A link whose target climbs four levels up, well out of the installation.
         entries.push_back({"bundled-resources/out", "", "../../../../etc"});
         publish(entries, "5.9.157", "version:5.9.157");
       },
       "points out of the installation folder"},
      {"links chained to climb out",
       [&] {
         auto entries = release("5.9.157");
         // Read as written, "x/y" with target "../escaped" stays inside; but since "x" points to
         // ".", "x/y" is really the top-level "y", and its target then lands beside the
         // installation folder.
         entries.push_back({"x", "", "."});
         entries.push_back({"x/y", "", "../escaped"});
         publish(entries, "5.9.157", "version:5.9.157");
       },
       "could not be unpacked"},
      {"a hard link", [&] {
         auto entries = release("5.9.157");
         // A hard link to a file outside is refused whatever it names.
         entries.push_back({"copy", "", "", "/etc/passwd"});
         publish(entries, "5.9.157", "version:5.9.157");
       },
       "hard link"},
      {"an archive without an installation",
       [&] { publish({{"README", "nothing"}}, "5.9.157", "version:5.9.157"); }, "holds no installation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    Updater updater(settings());
    auto done = update(updater);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().find(c.error_part), std::string::npos) << done.error();
    // Byte-for-byte against the snapshot taken before any update, including the program's script,
    // the launcher and the marker.
    EXPECT_EQ(snapshot(install_dir), before);
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists(dir / "absolute"));
    for (const auto& e : fs::directory_iterator(install_dir.parent_path())) EXPECT_EQ(e.path(), install_dir);
  }
}

TEST_F(UpdaterTest, AFolderThatIsNoInstallationOrNotWritableIsLeftToItsOwner) {
  publish(release("5.9.157"), "5.9.157", "version:5.9.157");
  // Without the marker the folder is not taken as an installation made by `make install`.
  fs::remove(install_dir / kInstallMarker);
  Updater updater(settings());
  auto done = update(updater);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("not installed with `make install`"), std::string::npos) << done.error();

  write_file(install_dir / kInstallMarker, "1\n");
  // The read-only parent below would not stop root, so the package-manager case cannot be shown
  // then.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder: the package-manager text needs another user";
  ::chmod(install_dir.parent_path().c_str(), 0555);
  // The parent is read-only, so the installation cannot be replaced beside it; its mode is
  // restored before the assertions so TearDown can still remove the folder.
  auto refused = update(updater);
  ::chmod(install_dir.parent_path().c_str(), 0755);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("the system's package manager updates it"), std::string::npos) << refused.error();
}

// The pages' path: the namespace on the simulated desktop, progress on a channel, restart.
TEST_F(UpdaterTest, ThePageChecksDownloadsWithProgressInstallsAndRestarts) {
  // The signed comment matches the feed's version, so this run is expected to install.
  publish(release("5.9.157"), "5.9.157", "timestamp:1\tversion:5.9.157");
  shell::sim::SimShell sim;
  shell::ShellContext context;
  context.identifier = "com.tavix.workers.updater-test";
  context.version = "5.9.156";
  context.app_scheme = "workers-app";
  context.ipc_scheme = "ipc";
  context.authority = shell::testing::program_authority();
  ASSERT_TRUE(sim.build(context).ok());
  // The simulated program's resources are the test installation, so the namespace's install lands
  // there.
  shell::sim::folders(sim).set_resource_dir(install_dir);
  add_updater_namespace(sim, std::make_shared<Updater>(settings()));
  sim.begin([](shell::Shell&, shell::RunEvent&) {});
  shell::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(sim.create_window(main).ok());

  auto check = sim.invoke_and_wait("main", "plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.value;
  EXPECT_EQ(check.value["version"], "5.9.157");
  EXPECT_EQ(check.value["currentVersion"], "5.9.156");
  EXPECT_EQ(check.value["rawJson"]["min_version"], "5.9.100");

  auto download = sim.invoke_and_wait("main", "plugin:updater|download",
                                      shell::Json{{"rid", check.value["rid"]}, {"onEvent", {{"channel", "dl-1"}}}});
  ASSERT_TRUE(download.ok) << download.value;
  // The page was told once, and takes every event in order with the end.
  auto& events = sim.window("main")->events;
  ASSERT_FALSE(events.empty());
  // The single wake-up carries only the channel's id; the messages come from the fetch below.
  EXPECT_EQ(events.front(), (std::pair<std::string, shell::Json>{"workers://channel", "dl-1"}));
  auto fetched = sim.invoke_and_wait("main", "plugin:channel|fetch", shell::Json{{"channel", "dl-1"}});
  ASSERT_TRUE(fetched.ok) << fetched.value;
  EXPECT_EQ(fetched.value["end"], true);
  const auto& messages = fetched.value["messages"];
  ASSERT_GE(messages.size(), 3u);
  // The size on disk equals the bytes served, since publish copied the file into the answer.
  std::size_t size = fs::file_size(dir / "update.tar.gz"), total = 0;
  // The first message is Started with the full length, the middle ones are all Progress whose
  // chunk lengths sum to that length, and the last is Finished with no data.
  EXPECT_EQ(messages.front(), (shell::Json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    total += messages[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(messages.back(), (shell::Json{{"event", "Finished"}, {"data", nullptr}}));

  auto install = sim.invoke_and_wait("main", "plugin:updater|install",
                                     shell::Json{{"rid", check.value["rid"]}, {"bytesRid", download.value}});
  ASSERT_TRUE(install.ok) << install.value;
  EXPECT_EQ(read_file(install_dir / "bundled-resources/python-backend/README"), "backend 5.9.157\n");
  // The bytes are used up: a second install of them is refused and changes nothing.
  auto again = sim.invoke_and_wait("main", "plugin:updater|install",
                                   shell::Json{{"rid", check.value["rid"]}, {"bytesRid", download.value}});
  EXPECT_FALSE(again.ok);

  auto restart = sim.invoke_and_wait("main", "plugin:process|restart");
  ASSERT_TRUE(restart.ok);
  // The restart is only requested by the command; pump runs the loop so the relaunch takes place
  // and the run ends with status 0.
  sim.pump();
  EXPECT_TRUE(sim.relaunched());
  EXPECT_EQ(sim.end(), 0);
}

}  // namespace
}  // namespace workers::updater
