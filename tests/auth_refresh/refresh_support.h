// The fake auth service, an injected clock and a recording crash reporter for the broker's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth_refresh/refresh.h"
#include "http_server.h"
#include "runtime/reply_channel.h"

namespace workers::auth_refresh::testing {

// One report as handed to the reporter, stored by value.
struct CapturedReport {
  std::string message;
  crash_report::Level level;
  crash_report::Scope scope;
};

// The reporter's callbacks capture this, so the recorder must outlive every reporter it hands out.
// Reports are appended under the mutex, and active is read as it stands at each call.
struct RecordingReporter {
  std::mutex mutex;
  bool active = true;
  std::vector<CapturedReport> reports;
  CrashReporter reporter() {
    return {[this] { return active; },
            [this](const std::string& message, crash_report::Level level, const crash_report::Scope& scope) {
              std::lock_guard lock(mutex);
              reports.push_back({message, level, scope});
            }};
  }
};

inline const char* kTokenPath = "/auth/v1/token";

// A token answer as the service gives it.
inline std::string rotated(const std::string& token) {
  // For example, rotated("B") gives access token "at-B" with refresh token "B".
  return nlohmann::json{{"access_token", "at-" + token}, {"refresh_token", token}}.dump();
}

class BrokerTest : public ::testing::Test {
 protected:
  RefreshEnvironment environment() {
    RefreshEnvironment env;
    // Only the scripted server's origin is allowed.
    env.policy = {{server.origin()}, false};
    env.clock = clock;
    env.timeouts = {std::chrono::seconds(5), std::chrono::seconds(5)};
    env.reporter = recorder.reporter();
    return env;
  }
  // Builds a request carrying the token as JSON to the server's token path, from the given window.
  RefreshRequest request(const std::string& token, const std::string& window = "main") {
    RefreshRequest r;
    r.url = server.url(std::string(kTokenPath) + "?grant_type=refresh_token");
    r.body = nlohmann::json{{"refresh_token", token}}.dump();
    r.window = window;
    return r;
  }
  // Runs one refresh to its answer.
  Result<RefreshReply> refresh(RefreshRequest r) {
    // The completion callback sends the answer into the channel, so refresh() blocks in recv until
    // refresh_auth_session answers.
    auto [sender, receiver] = reply_channel<Result<RefreshReply>>();
    refresh_auth_session(state, std::move(r), environment(),
                         [sender = std::move(sender)](Result<RefreshReply> answer) mutable {
                           sender.send(std::move(answer));
                         });
    auto got = receiver.recv();
    // A failed receive becomes a failed result carrying the channel's error.
    if (!got.ok()) return fail(got.error());
    return std::move(got).value();
  }
  // The refresh token of the last request the service received.
  std::string last_sent_token() {
    // Gives "" when nothing was received, or when the last body has no refresh_token.
    auto requests = server.requests();
    if (requests.empty()) return "";
    return nlohmann::json::parse(requests.back().body).value("refresh_token", "");
  }

  workers::testing::ScriptedHttpServer server;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RecordingReporter recorder;
  // Shared by every refresh() call in a test, so the log and any reused rotation carry over
  // between calls.
  RefreshState state;
};

}  // namespace workers::auth_refresh::testing
