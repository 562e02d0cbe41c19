// The updater: checks the feed, downloads an update with progress, verifies its minisign
// signature and installs it (install.h). Blocking calls: run them off the main thread.
//
// The feed is JSON: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url",
// "signature"}}}, or the same three keys at its top level for a feed of one platform. The
// signature is the minisign signature file in base64; its trusted comment names the version
// ("version:5.9.157", among tab- or space-separated fields).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http.h"
#include "runtime/result.h"

namespace workers::updater {

using Json = nlohmann::ordered_json;

// Time limits of a feed request and of a download; the bytes a feed and an update may hold.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{20000};
inline constexpr std::chrono::milliseconds UPDATE_DOWNLOAD_TIMEOUT{30 * 60 * 1000};
inline constexpr std::size_t MAX_FEED_BYTES = 1 << 20;
inline constexpr std::size_t MAX_UPDATE_BYTES = std::size_t{1} << 30;

struct Settings {
  std::vector<std::string> endpoints;  // tried in order; the next after a failed one
  std::string pubkey;
  std::string current_version;
  std::string target;  // this platform's key in the feed: "linux-x86_64"
  std::filesystem::path download_dir;  // a private temporary file goes here
  http::Timeouts check_timeouts{std::chrono::milliseconds(10000), UPDATE_CHECK_TIMEOUT};
  http::Timeouts download_timeouts{std::chrono::milliseconds(10000), UPDATE_DOWNLOAD_TIMEOUT};
  std::size_t max_feed_bytes = MAX_FEED_BYTES;
  std::size_t max_update_bytes = MAX_UPDATE_BYTES;
  std::string ca_file;  // tests: the only authority trusted
};

// This machine's key in the feed.
std::string platform_target();

struct Update {
  uint64_t rid = 0;
  std::string version;
  std::string current_version;
  std::string url;
  std::string signature;
  std::string date;
  std::string body;  // the release notes
  Json raw;          // the feed as it came (min_version, message, ...)
  Json to_json() const;
};

// The feed's update for `target` when it is newer than `current`; none when not newer.
Result<std::optional<Update>> read_feed(const std::string& text, const std::string& target, const std::string& current);

// "Started" {contentLength?}, "Progress" {chunkLength}, "Finished": {"event", "data"}.
using ProgressSink = std::function<void(const Json& event)>;

class Updater {
 public:
  explicit Updater(Settings settings);
  ~Updater();

  // The newer update the feed offers, or none.
  Result<std::optional<Update>> check();
  // Downloads the update found by a check into a private temporary file; answers its handle.
  Result<uint64_t> download(uint64_t update_rid, const ProgressSink& progress);
  // Verifies the downloaded bytes and installs them into `install_dir`; the bytes are used up either way.
  Status install(uint64_t update_rid, uint64_t bytes_rid, const std::filesystem::path& install_dir);

  const Settings& settings() const { return settings_; }

 private:
  Result<std::string> fetch_feed(const std::string& url);
  std::optional<Update> find_update(uint64_t rid);
  void forget_bytes(uint64_t rid);

  Settings settings_;
  std::mutex mutex_;
  uint64_t next_rid_ = 1;
  std::map<uint64_t, Update> updates_;
  std::map<uint64_t, std::pair<uint64_t, std::filesystem::path>> bytes_;  // rid -> (update rid, file)
};

}  // namespace workers::updater
