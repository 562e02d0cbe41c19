// What the file opener asks of the desktop: the types it refuses to open, checked against this
// machine's shared MIME database, what the desktop's own detection makes of real files, and
// which programs of the test's own desktop count as browsers; and revealing an item.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus_object.h"
#include "shell/gtk/opener_types.h"

namespace {

namespace fs = std::filesystem;
namespace g = workers::shell::gtk;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The desktop these tests see, set before GIO first looks: the machine's MIME database, but
// programs, desktop entries, defaults and a session bus of the tests' own. A browser that
// names XML is the default program for XML, as on a desktop where it is the only program
// that does; other kinds of XML have other defaults, each a different way an entry can be or
// not be a browser. Snap-like and flatpak-like launchers run many apps through one program.
// PATH holds an empty and a relative folder and the tests run in the desktop's folder, so
// some programs are found only through the current folder. The bus can start a file manager
// that exits at once.
class OwnDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "workers-opener-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::create_directories(dir_ / "share");
    fs::create_directory_symlink("/usr/share/mime", dir_ / "share" / "mime");
    const auto program = [&](const fs::path& path) {
      write(path, "#!/bin/sh\nexit 0\n");
      fs::permissions(path, fs::perms::owner_all);
    };
    const fs::path bin = dir_ / "bin";
    for (const char* name : {"test-browser", "test-links", "test-editor", "test-tracks", "snap", "flatpak"})
      program(bin / name);
    program(dir_ / "other" / "test-browser");
    fs::create_symlink(bin / "test-browser", bin / "browser-wrapper");
    fs::create_directories(dir_ / "my programs");
    fs::create_symlink(bin / "browser-wrapper", dir_ / "my programs" / "test browser");
    // As in /snap/bin: each app a link to the one launcher.
    fs::create_symlink(bin / "snap", bin / "snap-web");
    fs::create_symlink(bin / "snap", bin / "snap-notes");
    fs::create_symlink(bin / "test-browser", dir_ / "here-browser");
    fs::create_directories(dir_ / "rel-bin");
    fs::create_symlink(bin / "test-browser", dir_ / "rel-bin" / "rel-browser");
    setenv("PATH", (bin.string() + "::rel-bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
    cwd_ = fs::current_path();
    fs::current_path(dir_);

    const auto entry = [&](const std::string& id, const std::string& exec, const std::string& types,
                           const std::string& more = "") {
      write(dir_ / "share" / "applications" / id,
            "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\nMimeType=" + types + "\n" + more);
    };
    entry("test-browser.desktop", "test-browser %u",
          "text/html;application/xhtml+xml;application/xml;text/xml;x-scheme-handler/http;x-scheme-handler/https;");
    // The entry GIO writes for a custom command chosen in "Open with".
    const std::string custom = "NoDisplay=true\nComment=Custom definition for test-browser\n";
    entry("userapp-test-browser-K3RD2Z.desktop", (bin / "test-browser").string() + " %f", "application/x-xbel;", custom);
    entry("userapp-browser-wrapper-Q81XKA.desktop", "browser-wrapper %f", "application/xliff+xml;", custom);
    entry("snap-browser.desktop", "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/test.desktop test-browser %U",
          "application/x-nzb;");
    entry("spaced-browser.desktop", "\"" + (dir_ / "my programs" / "test browser").string() + "\" %f",
          "application/metalink+xml;");
    entry("test-links.desktop", "test-links %u", "text/plain;");
    // An editor that lists HTML pages among what it edits, as some do.
    entry("test-editor.desktop", "test-editor %F", "text/plain;text/html;text/xml;application/xml;application/x-docbook+xml;");
    entry("test-tracks.desktop", "test-tracks %f", "application/gpx+xml;");
    entry("namesake.desktop", (dir_ / "other" / "test-browser").string() + " %f", "application/gml+xml;");
    const std::string web = "x-scheme-handler/http;x-scheme-handler/https;";
    entry("snap-web.desktop", "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/web.desktop snap-web %U", web);
    entry("snap-notes.desktop", "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/notes.desktop snap-notes %F",
          "application/x-glade;");
    entry("userapp-snap-web-P2LM4C.desktop", (bin / "snap-web").string() + " %f", "application/rdf+xml;", custom);
    entry("flatpak-web.desktop",
          "flatpak run --branch=stable --arch=x86_64 --command=web --file-forwarding org.example.Web @@u %U @@", web);
    entry("flatpak-editor.desktop", "flatpak run --branch=stable --command=x org.example.Editor @@ %F @@",
          "application/x-gtk-builder;");
    entry("userapp-flatpak-H7QW2N.desktop", (bin / "flatpak").string() + " run org.example.Web %f",
          "application/owl+xml;", custom);
    entry("here-browser.desktop", "here-browser %f", "application/vnd.google-earth.kml+xml;");
    entry("rel-browser.desktop", "rel-browser %f", "application/xspf+xml;");
    entry("relative-browser.desktop", "bin/test-browser %f", "application/smil+xml;");
    write(dir_ / "config" / "mimeapps.list",
          "[Default Applications]\napplication/xml=test-browser.desktop\ntext/html=test-browser.desktop\n"
          "x-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-links.desktop\n"
          "application/gpx+xml=test-tracks.desktop\napplication/x-xbel=userapp-test-browser-K3RD2Z.desktop\n"
          "application/xliff+xml=userapp-browser-wrapper-Q81XKA.desktop\napplication/x-nzb=snap-browser.desktop\n"
          "application/metalink+xml=spaced-browser.desktop\napplication/sparql-results+xml=test-links.desktop\n"
          "application/x-docbook+xml=test-editor.desktop\napplication/gml+xml=namesake.desktop\n"
          "application/x-glade=snap-notes.desktop\napplication/rdf+xml=userapp-snap-web-P2LM4C.desktop\n"
          "application/x-gtk-builder=flatpak-editor.desktop\napplication/owl+xml=userapp-flatpak-H7QW2N.desktop\n"
          "application/vnd.google-earth.kml+xml=here-browser.desktop\napplication/xspf+xml=rel-browser.desktop\n"
          "application/smil+xml=relative-browser.desktop\n"
          "[Added Associations]\nx-scheme-handler/http=snap-web.desktop;flatpak-web.desktop;\n");
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "config-dirs");
    setenv("XDG_DATA_DIRS", (dir_ / "share").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "config-dirs").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");

    // A session bus with nobody on it; the one service it could start fails at once.
    write(dir_ / "services" / "org.freedesktop.FileManager1.service",
          "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/bin/false\n");
    write(dir_ / "bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir=" + dir_.string() +
                                 "</listen><auth>EXTERNAL</auth><servicedir>" + (dir_ / "services").string() +
                                 "</servicedir><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n");
    const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
    bus_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, "dbus-daemon", config.c_str(), "--nofork",
                            "--nopidfile", "--print-address=1", nullptr);
    ASSERT_NE(bus_, nullptr) << "dbus-daemon did not start";
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_));
    char* address = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    ASSERT_NE(address, nullptr) << "dbus-daemon gave no address";
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    g_free(address);
  }
  void TearDown() override {
    if (bus_) {
      g_subprocess_force_exit(bus_);
      g_subprocess_wait(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    fs::current_path(cwd_);
    fs::remove_all(dir_);
  }
  static fs::path dir_;

 private:
  GSubprocess* bus_ = nullptr;
  fs::path cwd_;
};
fs::path OwnDesktop::dir_;
[[maybe_unused]] auto* const own_desktop = ::testing::AddGlobalTestEnvironment(new OwnDesktop);

// A type the database does not know (a misspelling, an alias) matches nothing and so
// refuses nothing: each name must be one the database registers.
TEST(RevealedTypes, AreTypesThisMachinesMimeDatabaseRegisters) {
  std::set<std::string> registered;
  GList* types = g_content_types_get_registered();
  for (GList* at = types; at; at = at->next) registered.insert(static_cast<const char*>(at->data));
  g_list_free_full(types, g_free);
  ASSERT_GT(registered.size(), 500u) << "no shared MIME database on this machine";

  const std::size_t known_everywhere = g::kRevealedTypes.size() - g::kNewerDatabaseTypes;
  for (std::size_t i = 0; i < g::kRevealedTypes.size(); ++i) {
    const std::string type = g::kRevealedTypes[i];
    if (i < known_everywhere) {
      EXPECT_TRUE(registered.count(type)) << type << " is not a type this machine's database registers";
    }
    EXPECT_TRUE(g::is_revealed_type(type)) << type;
  }
  EXPECT_TRUE(g::is_revealed_type("text/xml")) << "an alias is the type it stands for";
}

// What the desktop's detection calls a page, a picture that runs script or an installer is
// refused whatever the name says; XML of every kind is refused when the browser would open
// it; what the desktop opens harmlessly is not.
TEST(RevealedTypes, FollowTheDesktopsDetectionAndDefaultProgramNotTheName) {
  const fs::path dir = OwnDesktop::dir_ / "files";
  const std::string html = "<!DOCTYPE html>\n<html><body><script>alert(1)</script></body></html>\n";
  const std::string xhtml =
      "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>\n";
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>\n";
  const std::string deb = "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";
  const std::string rpm("\xED\xAB\xEE\xDB\x03\x00\x00\x01", 8);
  // XML documents with script a browser runs.
  const std::string script = "<h:script xmlns:h=\"http://www.w3.org/1999/xhtml\">alert(1)</h:script>";
  const auto xml_doc = [&](const std::string& root, const std::string& attributes = "") {
    return "<?xml version=\"1.0\"?>\n<" + root + attributes + ">" + script + "</" + root + ">\n";
  };
  const std::string xml = xml_doc("report");
  const std::string rss = xml_doc("rss", " version=\"2.0\"");
  const std::string atom = xml_doc("feed", " xmlns=\"http://www.w3.org/2005/Atom\"");
  const std::string xslt = xml_doc("xsl:stylesheet", " version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"");
  const std::string opml = xml_doc("opml", " version=\"2.0\"");
  const std::string mrml = "<mrml version=\"1.0\">" + script + "</mrml>\n";
  const std::string linguist = "<?xml version=\"1.0\"?>\n<TS version=\"2.1\">" + script + "</TS>\n";
  const std::string mathml = xml_doc("math", " xmlns=\"http://www.w3.org/1998/Math/MathML\"");
  const std::string gpx = xml_doc("gpx", " version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"");
  const std::string mht = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
                          "Content-Type: text/html\r\n\r\n<script>alert(1)</script>\r\n--b--\r\n";
  struct Case {
    const char* name;
    std::string content;
    bool revealed;
  };
  const Case cases[] = {
      {"page", html, true},           {"page.dat", html, true},     {"index.htm", "x", true},
      {"doc", xhtml, true},           {"doc.xhtml", "x", true},     {"picture", svg, true},
      {"picture.svgz", "x", true},    {"tool", deb, true},          {"tool.deb", "x", true},
      {"package", rpm, true},         {"package.rpm", "x", true},   {"app.flatpakref", "x", true},
      {"app.flatpak", "x", true},     {"app.flatpakrepo", "x", true}, {"app.snap", "x", true},
      {"run", "#!/bin/sh\necho hi\n", true},
      // Kinds of XML with no program of their own go to XML's, the browser: by name and by content.
      {"report.xml", xml, true},      {"report", xml, true},        {"data.xml", "x", true},
      {"feed.rss", rss, true},        {"feed", rss, true},          {"feed.atom", atom, true},
      {"atom-feed", atom, true},      {"style.xsl", xslt, true},    {"style.xslt", "x", true},
      {"style", xslt, true},          {"list.opml", opml, true},    {"outline", opml, true},
      {"deck.wml", xml, true},        {"model.xmi", xml, true},     {"layout.fo", xml, true},
      {"query.mrml", mrml, true},     {"query", mrml, true},        {"strings.ts", linguist, true},
      {"strings", linguist, true},    {"formula.mml", mathml, true},
      // A kind of XML whose default program is no browser opens in it.
      {"track.gpx", gpx, false},
      // Neither XML nor a type that runs code: opened as ever.
      {"page.mht", mht, false},       {"report.pdf", "%PDF-1.4\n", false}, {"photo.png", "\x89PNG\r\n\x1A\n", false},
      // Opened as plain text by the desktop, so no script runs, whatever is inside.
      {"page.txt", html, false},      {"notes", "just some words\n", false},
  };
  for (const auto& c : cases) {
    write(dir / c.name, c.content);
    const std::string type = g::desktop_content_type(dir / c.name);
    EXPECT_FALSE(type.empty()) << c.name;
    EXPECT_EQ(g::is_revealed_type(type), c.revealed) << c.name << " is " << type;
  }
  EXPECT_FALSE(g::is_revealed_type(g::desktop_content_type(dir / "missing")));
}

// Each kind of XML below has its own default program, an entry of the test's desktop: the
// verdict follows the program the entry runs, not the types it lists.
TEST(RevealedTypes, XmlIsShownWhenItsProgramIsTheBrowsersWhateverItsEntryLists) {
  const std::pair<const char*, bool> cases[] = {
      {"application/xml", true},                 // the browser's own entry
      {"application/x-xbel", true},              // "Open with" a custom command: the browser's path
      {"application/xliff+xml", true},           // the same, through a link to the browser on PATH
      {"application/x-nzb", true},               // env NAME=value, then the browser
      {"application/metalink+xml", true},        // a quoted path with a space, linked to the browser
      {"application/sparql-results+xml", true},  // the default for https links, though it lists none
      {"application/x-docbook+xml", false},      // an editor that lists HTML pages among its types
      {"application/gpx+xml", false},            // a track viewer
      {"application/gml+xml", false},            // another program that has the browser's name
      // Apps that run through one launcher program are told apart by the app.
      {"application/x-glade", false},           // another app of the snap-like launcher
      {"application/rdf+xml", true},            // the snap-like browser's link, by its path
      {"application/x-gtk-builder", false},     // flatpak run --branch=stable --command=x another app
      {"application/owl+xml", true},            // flatpak run the browser's app, with other options
      // Found only through the current folder: an empty or relative PATH folder, a relative path.
      {"application/vnd.google-earth.kml+xml", false},
      {"application/xspf+xml", false},
      {"application/smil+xml", false},
  };
  for (const auto& [type, revealed] : cases) EXPECT_EQ(g::is_revealed_type(type), revealed) << type;
}

// A file manager of the test's own on the bus: records the items it is asked to show, and
// answers when the test lets it. Its calls come on a thread of its own.
class FileManager {
 public:
  FileManager()
      : object_(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
                "/org/freedesktop/FileManager1", kTable, this, "org.freedesktop.FileManager1") {}
  ~FileManager() { answer(); }
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void answer() {
    std::lock_guard lock(mutex_);
    if (held_) g_dbus_method_invocation_return_value(std::exchange(held_, nullptr), nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
                      GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<FileManager*>(data);
    std::lock_guard lock(self->mutex_);
    GVariantIter* uris = nullptr;
    const char* uri = nullptr;
    g_variant_get(args, "(as&s)", &uris, nullptr);
    while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.push_back(uri);
    g_variant_iter_free(uris);
    self->held_ = call;
  }
  static constexpr GDBusInterfaceVTable kTable = {on_call, nullptr, nullptr, {}};

  mutable std::mutex mutex_;
  GDBusMethodInvocation* held_ = nullptr;
  std::vector<std::string> shown_;
  // Last, so it goes first: no call reaches the rest once it is being taken apart.
  gtk_test::BusObject object_;
};

// Runs the loop until `done` or ten seconds pass.
template <class F>
bool loop_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// The bus starts a file manager that exits at once, and nothing opens folders: the reveal
// fails, and says why, rather than answering success for an item nobody shows.
TEST(Reveal, FailsWithItsReasonsWhenTheFileManagerCannotStartAndNoFolderOpens) {
  const fs::path file = OwnDesktop::dir_ / "saved" / "report.pdf";
  write(file, "%PDF-1.4\n");
  // Owned with the callback too: a reply that comes after the test gave up, in a later test's
  // loop, still has somewhere to go.
  const auto answer = std::make_shared<std::optional<workers::Status>>();
  g::reveal_in_file_manager(file, [answer](workers::Status shown) { *answer = std::move(shown); });
  ASSERT_TRUE(loop_until([&] { return answer->has_value(); })) << "the reveal never answered";
  ASSERT_FALSE((*answer)->ok());
  EXPECT_NE((*answer)->error().find("org.freedesktop.FileManager1"), std::string::npos) << (*answer)->error();
}

// A file manager on the bus is handed the item at once, and the reveal answers when it has
// taken it; the folder is left alone (nothing here could open it).
TEST(Reveal, HandsTheItemToTheFileManagerAtOnceAndAnswersWithIt) {
  const fs::path file = OwnDesktop::dir_ / "saved" / "plan.pdf";
  write(file, "%PDF-1.4\n");
  FileManager manager;

  const auto answer = std::make_shared<std::optional<workers::Status>>();
  g::reveal_in_file_manager(file, [answer](workers::Status shown) { *answer = std::move(shown); });
  ASSERT_TRUE(loop_until([&] { return !manager.shown().empty(); })) << "the file manager was not asked";
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(manager.shown(), std::vector<std::string>{uri});
  g_free(uri);
  EXPECT_FALSE(answer->has_value()) << "answered before the file manager took the item";

  manager.answer();
  ASSERT_TRUE(loop_until([&] { return answer->has_value(); }));
  EXPECT_TRUE((*answer)->ok()) << (*answer)->error();
}

}  // namespace
