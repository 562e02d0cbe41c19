/*
 * Finds, downloads and installs updates over https. check fetches each configured feed in turn,
 * read_feed decides whether it offers a newer version for this platform, and a found Update is
 * stored under a new handle. download streams that update's file into a private temporary file and
 * stores it under another handle tied to the update's. install verifies the file's signature and
 * signed version against the feed, then hands it to install_archive. mutex_ guards both maps and
 * the shared handle counter, and a downloaded file is removed once an install is attempted with
 * it, when it is forgotten, or when the Updater is destroyed.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/url.h"
#include "shell/json_text.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace workers::updater {

namespace fs = std::filesystem;

namespace {

bool is_https(const std::string& url) {
  auto parsed = net::Url::parse(url);
  return parsed && parsed->scheme() == "https";
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The "version:" field of a trusted comment; fields are separated by tabs or spaces.
std::optional<std::string> signed_version(const std::string& comment) {
  std::size_t start = 0;
  while (start < comment.size()) {
    auto end = comment.find_first_of("\t ", start);
    std::string field = comment.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Example: "file:u.tar version:1.4.0" gives "1.4.0"; the 8 characters skipped are "version:",
    // and the first such field wins.
    if (field.rfind("version:", 0) == 0) return field.substr(8);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string platform_target() {
  utsname u{};
  // When uname fails, the machine name falls back to x86_64.
  std::string arch = ::uname(&u) == 0 ? u.machine : "x86_64";
  // Alternative names are normalized, so "arm64" yields "linux-aarch64".
  if (arch == "amd64") arch = "x86_64";
  if (arch == "arm64") arch = "aarch64";
  return "linux-" + arch;
}

Json Update::to_json() const {
  // An empty date or empty notes are sent as null rather than as an empty string; rawJson is the
  // whole feed as it was read.
  return Json{{"rid", rid},   {"currentVersion", current_version}, {"version", version},
              {"date", date.empty() ? Json(nullptr) : Json(date)}, {"body", body.empty() ? Json(nullptr) : Json(body)},
              {"rawJson", raw}};
}

Result<std::optional<Update>> read_feed(const std::string& text, const std::string& target, const std::string& current) {
  auto read = shell::read_json_text(text, shell::JsonTextRules::Peer);
  if (auto* fault = std::get_if<shell::JsonTextFault>(&read)) {
    if (fault->kind == shell::JsonTextFault::Kind::TooDeep)
      return fail("the update feed nests deeper than " + std::to_string(shell::kMaxJsonDepth) + " levels");
    return fail("the update feed is not JSON");
  }
  const Json& feed = std::get<Json>(read);
  if (!feed.is_object()) return fail("the update feed is not a JSON object");
  auto version_text = text_of(feed, "version");
  if (!version_text) return fail("the update feed names no version");
  auto version = parse_version(*version_text);
  if (!version) return fail("the update feed's version is not a version: " + *version_text);
  auto running = parse_version(current);
  if (!running) return fail("this program's version is not a version: " + current);
  // A feed version equal to or older than the running one is not an error: the result is an empty
  // optional.
  if (compare(*version, *running) <= 0) return std::optional<Update>();

  // A feed with a platforms object must list this target; a feed without one is itself the entry,
  // with url and signature at the top level.
  const Json* entry = &feed;
  if (auto platforms = feed.find("platforms"); platforms != feed.end()) {
    if (!platforms->is_object()) return fail("the update feed's platforms are not an object");
    auto it = platforms->find(target);
    if (it == platforms->end() || !it->is_object())
      return fail("the update feed has no update for this platform (" + target + ")");
    entry = &*it;
  }
  auto url = text_of(*entry, "url");
  auto signature = text_of(*entry, "signature");
  if (!url || !signature) return fail("the update feed's entry for " + target + " lacks its url or signature");
  if (!is_https(*url)) return fail("the update's address is not https: " + *url);
  Update update;
  update.version = *version_text;
  update.current_version = current;
  update.url = *url;
  update.signature = *signature;
  // Date and notes always come from the top level, even when url and signature came from a
  // platform entry.
  update.date = text_of(feed, "pub_date").value_or("");
  update.body = text_of(feed, "notes").value_or("");
  update.raw = feed;
  return std::optional<Update>(std::move(update));
}

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

Updater::~Updater() {
  std::error_code ignored;
  // Downloaded files still held at destruction are removed, and any errors are ignored.
  for (auto& [rid, entry] : bytes_) fs::remove(entry.second, ignored);
}

Result<std::string> Updater::fetch_feed(const std::string& url) {
  if (!is_https(url)) return fail("the update feed's address is not https: " + url);
  http::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.timeouts = settings_.check_timeouts;
  // The body is capped at max_feed_bytes; a body cut off at the cap shows as truncated and is
  // refused below.
  request.max_body_bytes = settings_.max_feed_bytes;
  request.ca_file = settings_.ca_file;
  auto response = http::perform(request);
  if (!response.ok()) return fail("the update feed could not be fetched: " + response.error());
  if (response->status != 200)
    return fail("the update feed answered " + std::to_string(response->status) + " (" + url + ")");
  if (response->truncated) return fail("the update feed is larger than it may be");
  return std::move(response->body);
}

Result<std::optional<Update>> Updater::check() {
  if (settings_.endpoints.empty()) return fail("no update feed is configured");
  std::string errors;
  // Endpoints are tried in order; their failures are collected, joined by "; ", and returned only
  // if every endpoint fails.
  for (const auto& endpoint : settings_.endpoints) {
    auto text = fetch_feed(endpoint);
    if (!text.ok()) {
      errors += (errors.empty() ? "" : "; ") + text.error();
      continue;
    }
    auto found = read_feed(*text, settings_.target, settings_.current_version);
    if (!found.ok()) {
      errors += (errors.empty() ? "" : "; ") + found.error();
      continue;
    }
    // The first feed that reads cleanly decides, even when it offers nothing newer, and later
    // endpoints are not asked.
    if (!*found) return std::optional<Update>();
    std::lock_guard lock(mutex_);
    (*found)->rid = next_rid_++;
    updates_[(*found)->rid] = **found;
    return found;
  }
  return fail(errors);
}

std::optional<Update> Updater::find_update(uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = updates_.find(rid);
  if (it == updates_.end()) return std::nullopt;
  return it->second;
}

Result<uint64_t> Updater::download(uint64_t update_rid, const ProgressSink& progress) {
  auto update = find_update(update_rid);
  if (!update) return fail("no such update: check for updates again");
  if (!is_https(update->url)) return fail("the update's address is not https: " + update->url);

  std::error_code ec;
  // Without a configured download folder, the system's temporary folder is used.
  fs::path dir = settings_.download_dir.empty() ? fs::temp_directory_path(ec) : settings_.download_dir;
  std::string pattern = (dir / "workers-update-XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created 0600: private to this user
  if (fd < 0) return fail("the update could not be stored: " + std::string(std::strerror(errno)));
  const fs::path file = pattern;
  auto discard = [&] {
    ::close(fd);
    std::error_code ignored;
    fs::remove(file, ignored);
  };

  http::Request request;
  request.url = update->url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.timeouts = settings_.download_timeouts;
  request.max_body_bytes = settings_.max_update_bytes;
  request.ca_file = settings_.ca_file;
  std::optional<uint64_t> expected;
  std::string write_error;
  uint64_t received = 0;
  request.on_headers = [&](const http::Response& head) {
    // Only the answer that carries the update starts the download; any other is refused below.
    if (head.status != 200) return true;
    const auto& headers = head.headers;
    Json data = Json::object();
    if (auto it = headers.find("content-length"); it != headers.end()) {
      try {
        // A content-length that does not parse is ignored, and the length check below is then
        // skipped.
        expected = std::stoull(it->second);
        data["contentLength"] = *expected;
      } catch (const std::exception&) {
      }
    }
    if (progress) progress(Json{{"event", "Started"}, {"data", data}});
    return true;
  };
  request.on_chunk = [&](std::string_view chunk) {
    const char* p = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes also counts as a failure, so the loop cannot spin; returning false
      // stops the transfer.
      if (n <= 0) {
        write_error = std::strerror(errno);
        return false;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // received grows only after a chunk is fully written, and it is compared with content-length
    // below.
    received += chunk.size();
    if (progress) progress(Json{{"event", "Progress"}, {"data", Json{{"chunkLength", chunk.size()}}}});
    return true;
  };
  auto response = http::perform(request);
  // A write failure is reported ahead of the transfer error it caused.
  if (!write_error.empty()) {
    discard();
    return fail("the update could not be stored: " + write_error);
  }
  if (!response.ok()) {
    discard();
    return fail("the update could not be downloaded: " + response.error());
  }
  if (response->status != 200) {
    discard();
    // A 3xx answer gets a note that updates are not fetched through redirects.
    std::string where = response->status >= 300 && response->status < 400 ? " (updates are not fetched through a redirect)" : "";
    return fail("the update server answered " + std::to_string(response->status) + where);
  }
  if (response->truncated) {
    discard();
    return fail("the update is larger than it may be");
  }
  if (expected && *expected != received) {
    discard();
    return fail("the update's download was cut short");
  }
  // The file is flushed to disk and closed before its handle is issued.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return fail("the update could not be stored: " + std::string(std::strerror(errno)));
  }
  if (progress) progress(Json{{"event", "Finished"}, {"data", nullptr}});
  std::lock_guard lock(mutex_);
  uint64_t rid = next_rid_++;
  bytes_[rid] = {update_rid, file};
  return rid;
}

// The map entry is removed under the lock and the file is deleted after the lock is released; an
// unknown rid does nothing, so repeated calls are harmless.
void Updater::forget_bytes(uint64_t rid) {
  fs::path file;
  {
    std::lock_guard lock(mutex_);
    auto it = bytes_.find(rid);
    if (it == bytes_.end()) return;
    file = it->second.second;
    bytes_.erase(it);
  }
  std::error_code ignored;
  fs::remove(file, ignored);
}

Status Updater::install(uint64_t update_rid, uint64_t bytes_rid, const fs::path& install_dir) {
  auto update = find_update(update_rid);
  fs::path file;
  {
    std::lock_guard lock(mutex_);
    auto it = bytes_.find(bytes_rid);
    // The bytes must have been downloaded for this same update; a mismatch is treated as not
    // found.
    if (it != bytes_.end() && it->second.first == update_rid) file = it->second.second;
  }
  if (!update || file.empty()) return fail("no such downloaded update: download it again");
  // Whatever happens below, these bytes are not offered twice.
  struct Forget {
    Updater* self;
    uint64_t rid;
    ~Forget() { self->forget_bytes(rid); }
  } forget{this, bytes_rid};

  // The installation is checked before any key or signature work, so a folder that cannot be
  // replaced fails early.
  if (auto s = check_installation(install_dir); !s.ok()) return s;
  auto key = parse_public_key(settings_.pubkey);
  if (!key.ok()) return std::move(key).take_error();
  auto signature = parse_signature(update->signature);
  if (!signature.ok()) return std::move(signature).take_error();
  // verify_file checks both the file and the trusted comment, and only a comment that passed is
  // read for its version.
  auto comment = verify_file(*key, *signature, file);
  if (!comment.ok()) return std::move(comment).take_error();
  auto named = signed_version(*comment);
  auto named_version = named ? parse_version(*named) : std::nullopt;
  auto feed_version = parse_version(update->version);
  // The signed version must equal the feed's under compare: a feed offering "1.4.0" with a signed
  // "1.3.9" is refused, as is a comment naming no version.
  if (!named_version || !feed_version || compare(*named_version, *feed_version) != 0)
    return fail("the signed update is version " + named.value_or("(unnamed)") + ", not the " + update->version +
                " the feed offers");
  // The Forget destructor runs after install_archive returns, removing the downloaded file
  // whatever the outcome.
  return install_archive(file, install_dir);
}

}  // namespace workers::updater
