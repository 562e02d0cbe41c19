/*
 * Implements the crash-report client. create parses the DSN, prepares the private spool folder,
 * queues reports left there by an earlier run, starts the sender thread and, when asked, installs
 * the process's crash handlers. Each capture builds its envelope text under mutex_ and passes it
 * to enqueue. sender_loop posts one queued envelope at a time with the lock released, then deletes
 * its spool file unless delivery failed. Because a signal handler can only fill in blanks,
 * prepare_signal_reports renders every fatal-signal report ahead of time, and does so again
 * whenever tags, the session or the loaded modules change.
 */
#include "crash_report/client.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "crash_report/crash_handlers.h"
#include "crash_report/stacktrace.h"

namespace workers::crash_report {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSpoolSuffix = ".envelope";

// The user's home folder, which reports write "~" (from HOME, else the password database),
// and also the folder it leads to when links make that another path: the program's own
// path is read with every link resolved.
std::vector<std::string> home_folders() {
  std::string home;
  // HOME counts only when it is an absolute path; an unset, empty or relative HOME falls back to
  // the password database.
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    // When the entry does not fit in this buffer the lookup fails and home stays empty.
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Trailing slashes were stripped above, though a lone "/" is kept, so "/home/u//" becomes
  // "/home/u". With no home found, no folder is given.
  if (home.empty()) return {};
  std::vector<std::string> homes = {home};
  std::error_code error;
  // canonical resolves every link, so if HOME=/home/u links to /data/u the answer is {"/home/u",
  // "/data/u"}. When canonical fails, only the first entry is given.
  if (std::string resolved = fs::canonical(home, error).string(); !error && resolved != home)
    homes.push_back(resolved);
  return homes;
}

std::string kernel_release() {
  struct utsname info {};
  // A failed uname gives an empty release.
  if (::uname(&info) != 0) return {};
  return info.release;
}

// A crash report on disk: written beside its final name, synced, then renamed, so a
// half-written file is never sent.
bool write_spool_file(const fs::path& path, const std::string& body) {
  // The temporary name sits in the same folder, so the rename never crosses file systems, and its
  // ".name.tmp" form is what load_spool deletes as an unfinished write; "abc.envelope" is written
  // as ".abc.envelope.tmp".
  fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* data = body.data();
  std::size_t left = body.size();
  bool ok = true;
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was taken and retries
    // after EINTR.
    ssize_t put = ::write(fd, data, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data += put;
    left -= static_cast<std::size_t>(put);
  }
  // fsync and close run even after a failed write; ok only stays true when every step succeeded,
  // and the file must be synced before the rename makes it visible.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed, so the final name never appears.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return text.str();
}

// The spool folder holds crash texts: only its owner may read it.
bool ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return false;
  // The folder's mode is replaced with owner read, write and search, whatever it was before.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

}  // namespace

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  std::optional<Dsn> dsn;
  // An empty DSN leaves dsn unset: the client is disabled and gets no spool, sender thread or
  // handlers.
  if (!options.dsn.empty()) {
    auto parsed = parse_dsn(options.dsn);
    if (!parsed.ok()) return fail("invalid value for DSN: " + parsed.error());
    dsn = std::move(parsed).value();
  }
  std::shared_ptr<Client> client(new Client(std::move(options)));
  client->dsn_ = std::move(dsn);
  if (!client->is_enabled()) return client;

  // An unusable spool folder is cleared, so crash reports are then only sent.
  if (!client->options_.spool_dir.empty() && !ensure_private_dir(client->options_.spool_dir)) {
    client->options_.spool_dir.clear();
  }
  // The queue is filled here without the lock, which is possible only because the sender thread
  // does not exist yet.
  client->load_spool();
  // The thread holds a raw pointer, so it does not keep the client alive; the destructor joins it
  // before the members go.
  client->sender_ = std::thread([raw = client.get()] { raw->sender_loop(); });
  if (client->options_.install_crash_handlers) {
    {
      std::lock_guard lock(client->mutex_);
      client->prepare_signal_reports();
    }
    // The client that catches the process's crashes lives as long as the process.
    std::shared_ptr<Client> keep = client;
    // The handlers hold a shared_ptr, which keeps the client alive. On terminate, the crash is
    // captured and sending gets up to two seconds before the process aborts.
    install_crash_handlers(
        [keep](const ExceptionInfo& exception) {
          keep->capture_crash(exception);
          keep->flush(std::chrono::seconds(2));
        },
        [keep] { keep->refresh_modules(); });
  }
  return client;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  identity_.release = options_.release;
  identity_.environment = options_.environment;
  identity_.sdk_name = "workers.native";
  // With no app version the SDK version is "0".
  identity_.sdk_version = options_.app_version.empty() ? "0" : options_.app_version;
  identity_.os_kernel = kernel_release();
  identity_.homes = home_folders();
  client_name_ = identity_.sdk_name + "/" + identity_.sdk_version;
}

Client::~Client() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so the sender's wait predicate sees it; the thread is joined
    // only after it is woken.
    stopping_ = true;
  }
  wake_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void Client::set_tag(const std::string& key, const std::string& value) {
  if (!is_enabled()) return;
  std::lock_guard lock(mutex_);
  // A linear search keeps tags in first-set order; an existing key gets its value replaced in
  // place.
  auto it = std::find_if(tags_.begin(), tags_.end(), [&](const auto& tag) { return tag.first == key; });
  if (it != tags_.end()) {
    it->second = value;
  } else {
    tags_.emplace_back(key, value);
  }
  // Prepared signal reports embed the tags, so they are rendered again.
  prepare_signal_reports();
}

Tags Client::tags() const {
  std::lock_guard lock(mutex_);
  return tags_;
}

Json Client::session_json(SessionStatus status, bool init, std::optional<double> duration) const {
  SessionUpdate update;
  update.sid = *session_id_;
  update.started = session_started_;
  // The placeholder stays in signal reports and is filled at crash time; the other callers
  // overwrite it.
  update.timestamp = kTimePlaceholder;
  update.init = init;
  update.status = status;
  update.errors = status == SessionStatus::Crashed ? 1 : 0;
  update.duration = duration;
  return make_session_update(identity_, update);
}

void Client::start_session() {
  if (!is_enabled()) return;
  std::string body;
  {
    std::lock_guard lock(mutex_);
    // A second call does nothing.
    if (session_id_) return;
    session_id_ = new_uuid();
    session_started_ = now_timestamp();
    session_clock_ = std::chrono::steady_clock::now();
    Json session = session_json(SessionStatus::Ok, true, std::nullopt);
    session["timestamp"] = session_started_;
    body = serialize_envelope("", {{"session", to_text(session)}});
    prepare_signal_reports();
  }
  (void)enqueue({std::move(body), {}}, false);
}

std::string Client::capture_message(std::string_view message, Level level, const Scope& scope) {
  if (!is_enabled()) return {};
  EventInput input;
  input.event_id = new_event_id();
  input.timestamp = now_timestamp();
  input.level = level;
  input.message = std::string(message);
  std::string body;
  {
    // A message is no failure of the session, whatever its level: only crashes count.
    std::lock_guard lock(mutex_);
    body = serialize_envelope(input.event_id, {{"event", to_text(make_event(identity_, tags_, scope, input))}});
  }
  if (!enqueue({std::move(body), {}}, false)) return {};
  return input.event_id;
}

std::string Client::capture_fatal(std::string_view message) {
  return capture_crash({"FatalStop", std::string(message), "fatal_stop"});
}

std::string Client::capture_crash(const ExceptionInfo& exception) {
  if (!is_enabled()) return {};
  // Only the first crash of this client gets past this point.
  if (crash_captured_.exchange(true)) return {};
  // The client that owns the process's crash handlers shares the one crash with them.
  if (options_.install_crash_handlers && !claim_crash()) return {};

  EventInput input;
  input.event_id = new_event_id();
  input.timestamp = now_timestamp();
  input.level = Level::Fatal;
  input.exception = exception;
  // Taken on the failing thread: a fatal stop and a terminate report from where they happened.
  input.stacktrace = stacktrace_json(capture_stack(1));
  input.debug_meta = debug_meta_json(loaded_modules());
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    std::vector<EnvelopeItem> items{{"event", to_text(make_event(identity_, tags_, Scope{}, input))}};
    // The crashed session carries its duration in seconds since start_session, measured on the
    // steady clock.
    if (session_id_) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - session_clock_).count();
      Json session = session_json(SessionStatus::Crashed, false, seconds);
      session["timestamp"] = input.timestamp;
      items.push_back({"session", to_text(session)});
    }
    pending.body = serialize_envelope(input.event_id, items);
  }
  // The report is spooled before it is queued. If the write fails, spool_file stays empty and the
  // report is only sent.
  if (!options_.spool_dir.empty()) {
    fs::path file = options_.spool_dir / (input.event_id + kSpoolSuffix);
    if (write_spool_file(file, pending.body)) pending.spool_file = file;
  }
  (void)enqueue(std::move(pending), true);
  return input.event_id;
}

bool Client::enqueue(Pending pending, bool must_keep) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // With max_queued at 64 and 64 envelopes waiting, a 65th message is dropped, while a crash
    // report is still appended.
    if (!must_keep && queue_.size() >= options_.max_queued) return false;
    queue_.push_back(std::move(pending));
  }
  wake_.notify_all();
  return true;
}

bool Client::flush(std::chrono::milliseconds timeout) {
  if (!is_enabled()) return true;
  std::unique_lock lock(mutex_);
  // in_flight_ is needed because the sender pops an envelope before posting it; an empty queue
  // alone would answer true while the last one is still being sent. A timeout answers false.
  return drained_.wait_for(lock, timeout, [this] { return queue_.empty() && !in_flight_; });
}

std::string Client::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

std::string Client::redact(std::string text) const {
  // Belt and braces: nothing we build puts the key in a text, but a library message might
  // echo a header one day.
  if (!dsn_ || dsn_->public_key.empty()) return text;
  const std::string& key = dsn_->public_key;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), "[redacted]");
  }
  return text;
}

void Client::load_spool() {
  if (options_.spool_dir.empty()) return;
  std::error_code ec;
  std::vector<fs::directory_entry> reports;
  for (const auto& entry : fs::directory_iterator(options_.spool_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec)) continue;
    // Hidden ".tmp" files are writes that were never renamed.
    if (name.starts_with(".") && name.ends_with(".tmp")) {
      // A write that never completed.
      fs::remove(entry.path(), ec);
    } else if (name.ends_with(kSpoolSuffix)) {
      reports.push_back(entry);
    }
  }
  // Newest first by modification time, so the cut keeps the newest. With 25 reports and
  // max_spooled at 20, the 5 oldest are deleted.
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
    std::error_code ignored;
    return fs::last_write_time(a.path(), ignored) > fs::last_write_time(b.path(), ignored);
  });
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (i >= options_.max_spooled) {
      fs::remove(reports[i].path(), ec);
      continue;
    }
    auto body = read_file(reports[i].path());
    // An unreadable report stays on disk but is not queued.
    if (!body) continue;
    queue_.push_back({std::move(*body), reports[i].path()});
  }
}

void Client::sender_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stopping wins over a non-empty queue. Entries still waiting are dropped, though spooled ones
    // stay on disk for the next start.
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    in_flight_ = true;
    // The lock is released while posting, so capture calls are not held up by the network.
    lock.unlock();

    // dsn_ is set whenever this thread runs, since create starts it only for an enabled client.
    // The sent-at time is stamped just before each attempt.
    DeliveryResult result =
        post_envelope(*dsn_, client_name_, stamp_sent_at(pending.body, now_timestamp()), options_.timeouts);
    // Any outcome other than Failed deletes the spool file, so that report is not sent again.
    if (!pending.spool_file.empty() && result.outcome != Delivery::Failed) {
      std::error_code ec;
      fs::remove(pending.spool_file, ec);
    }

    lock.lock();
    // Each delivery overwrites last_error_, and a delivery without an error text clears it.
    last_error_ = redact(result.error);
    in_flight_ = false;
    drained_.notify_all();
  }
  // Waiters in flush are woken once the queue is dropped.
  queue_.clear();
  drained_.notify_all();
}

void Client::refresh_modules() {
  if (!is_enabled() || !options_.install_crash_handlers) return;
  std::lock_guard lock(mutex_);
  // Reports are rendered again only when the loader's generation moved since the last rendering.
  if (loader_generation() != modules_generation_) prepare_signal_reports();
}

void Client::prepare_signal_reports() {
  // Without crash handlers or a spool folder nothing is published, and a signal handler then
  // writes nothing.
  if (!options_.install_crash_handlers || options_.spool_dir.empty()) return;
  // Read before the list: a library loaded while it is made is seen at the next refresh.
  modules_generation_ = loader_generation();
  auto prepared = std::make_unique<PreparedCrash>();
  // All signal variants share one event id and one pair of paths, since at most one of them is
  // ever written.
  const std::string event_id = new_event_id();
  prepared->final_path = (options_.spool_dir / (event_id + kSpoolSuffix)).string();
  prepared->temp_path = (options_.spool_dir / ("." + event_id + kSpoolSuffix + ".tmp")).string();
  const Json debug_meta = debug_meta_json(loaded_modules());

  // One report per fatal signal; the reports differ only in the exception's name and description.
  for (const auto& fatal : fatal_signals()) {
    EventInput input;
    input.event_id = event_id;
    input.timestamp = kTimePlaceholder;
    input.level = Level::Fatal;
    input.exception = ExceptionInfo{fatal.name, fatal.description, "signalhandler"};
    input.stacktrace = {{"frames", kFramesPlaceholder}};
    input.debug_meta = debug_meta;
    std::vector<EnvelopeItem> items{{"event", to_text(make_event(identity_, tags_, Scope{}, input))}};
    // The crashed session has no duration here, because the crash time is not known in advance.
    if (session_id_) items.push_back({"session", to_text(session_json(SessionStatus::Crashed, false, std::nullopt))});
    // The time is not known yet, so the item lengths are left out: each payload is one
    // line, which the envelope format allows without a length.
    std::string text = Json({{"event_id", event_id}}).dump() + "\n";
    for (const auto& item : items) text += Json({{"type", item.type}}).dump() + "\n" + item.payload + "\n";

    SignalReport report;
    report.signal = fatal.signal;
    // The text is split at the time and frames placeholders into pieces that the handler joins
    // with the real values.
    split_at_placeholders(text, report);
    prepared->reports.push_back(std::move(report));
  }
  // Publishing replaces the previously prepared record.
  publish_prepared_crash(std::move(prepared));
}

}  // namespace workers::crash_report
