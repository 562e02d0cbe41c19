// Streamed results of a command: a page makes a channel object (an id and a handler) and
// passes it as an argument; the command sends messages on it, in order, until it ends it.
// The shell queues the messages per calling window and tells the page there is something
// to fetch; the page takes the queue with "plugin:channel|fetch" (docs/ipc.md).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::shell {

// The event that tells a page one of its channels has messages; its payload is the id.
inline constexpr const char* kChannelEvent = "workers://channel";
// Unfetched messages one channel holds at most; past it the channel breaks (no gap is
// ever shown to the page: later messages are dropped too, and the page sees the end).
inline constexpr std::size_t kChannelQueueLimit = 4096;

class Channels;

// A command's end of one channel. Copies share the channel. Sending may be done from
// any thread; a message sent after end() is dropped.
class Channel {
 public:
  Channel() = default;
  const std::string& id() const { return id_; }
  // False when the message was dropped (the channel ended, broke, or its window went away).
  bool send(const Json& message) const;
  // No more messages; the page sees the end once it has fetched what came before.
  void end() const;

 private:
  friend class Channels;
  Channel(std::shared_ptr<Channels> owner, std::string label, std::string id)
      : owner_(std::move(owner)), label_(std::move(label)), id_(std::move(id)) {}
  std::shared_ptr<Channels> owner_;
  std::string label_;
  std::string id_;
};

// The shell's registry of open channels, keyed by the calling window and the page's id.
class Channels : public std::enable_shared_from_this<Channels> {
 public:
  explicit Channels(Shell& shell) : shell_(shell) {}

  // Reads a channel argument ({"channel": "<id>"}) and opens it for `window_label`. An id is
  // 1 to 64 characters of letters, digits, "-" and "_".
  Result<Channel> open(const std::string& window_label, const Json& argument);
  // Takes what is queued: {"messages": [...], "end": bool}. An unknown id reads as ended.
  Json fetch(const std::string& window_label, const std::string& id);
  // A window went away: its channels (and listeners) go with it.
  void drop_window(const std::string& window_label);

  // A page's own listener: every later event named `event` that reaches `window_label` (sent
  // to every window or to that one) goes on the channel, as its payload, until unlisten().
  // Answers the listener's id; the channel event itself cannot be listened to.
  Result<ListenerId> listen(const std::string& window_label, const Json& channel_argument, const std::string& event);
  // Ends the listener's channel; false when the window holds no such listener.
  bool unlisten(const std::string& window_label, ListenerId id);
  // An event on its way to one window (`label`) or to every window (empty): the listeners of
  // those windows get its payload.
  void publish(const std::string& label, const std::string& event, const Json& payload);
  std::size_t open_count() const;

 private:
  friend class Channel;
  struct Queue {
    std::vector<Json> messages;
    bool ended = false;
    bool notified = false;  // the page was told and has not fetched since
  };
  bool send(const std::string& label, const std::string& id, const Json& message);
  void end(const std::string& label, const std::string& id);
  void notify(const std::string& label, const std::string& id);

  struct Listener {
    std::string label;
    std::string channel;
    std::string event;
  };

  Shell& shell_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Queue> queues_;
  std::map<ListenerId, Listener> listeners_;
  ListenerId next_listener_ = 1;
};

// Reads the channel argument `key` of a namespace call and opens it for the calling window.
Result<Channel> open_channel(Shell& shell, const NamespaceCall& call, std::string_view key);

}  // namespace workers::shell
