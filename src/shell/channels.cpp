#include "shell/channels.h"

#include "shell/namespaces.h"

namespace workers::shell {

namespace {

bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool Channel::send(const Json& message) const { return owner_ && owner_->send(label_, id_, message); }

void Channel::end() const {
  if (owner_) owner_->end(label_, id_);
}

Result<Channel> Channels::open(const std::string& window_label, const Json& argument) {
  if (!argument.is_object() || argument.size() != 1 || !argument.contains("channel") ||
      !argument["channel"].is_string() || !valid_id(argument["channel"].get<std::string>()))
    return fail("expected a channel");
  std::string id = argument["channel"].get<std::string>();
  std::lock_guard lock(mutex_);
  auto [it, inserted] = queues_.try_emplace({window_label, id});
  // A page passes each channel to one command: a second opening would interleave two streams.
  if (!inserted) return fail("the channel " + id + " is already in use");
  return Channel(shared_from_this(), window_label, std::move(id));
}

bool Channels::send(const std::string& label, const std::string& id, const Json& message) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto it = queues_.find({label, id});
    if (it == queues_.end() || it->second.ended) return false;
    Queue& q = it->second;
    if (q.messages.size() >= kChannelQueueLimit) {
      // Nobody is fetching (the page went away or stalled): end the stream rather than
      // hold an unbounded queue or show the page a gap.
      q.ended = true;
      return false;
    }
    q.messages.push_back(message);
    wake = !std::exchange(q.notified, true);
  }
  if (wake) notify(label, id);
  return true;
}

void Channels::end(const std::string& label, const std::string& id) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto it = queues_.find({label, id});
    if (it == queues_.end() || it->second.ended) return;
    it->second.ended = true;
    wake = !std::exchange(it->second.notified, true);
  }
  if (wake) notify(label, id);
}

void Channels::notify(const std::string& label, const std::string& id) {
  // A window that is gone or left the app's pages just misses it; its queue stays bounded.
  (void)shell_.emit_to(label, kChannelEvent, Json(id));
}

Json Channels::fetch(const std::string& window_label, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find({window_label, id});
  if (it == queues_.end()) return Json{{"messages", Json::array()}, {"end", true}};
  Queue& q = it->second;
  Json messages = Json::array();
  for (auto& m : q.messages) messages.push_back(std::move(m));
  q.messages.clear();
  q.notified = false;
  bool ended = q.ended;
  if (ended) queues_.erase(it);
  return Json{{"messages", std::move(messages)}, {"end", ended}};
}

void Channels::drop_window(const std::string& window_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(queues_, [&](const auto& entry) { return entry.first.first == window_label; });
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.label == window_label; });
}

Result<ListenerId> Channels::listen(const std::string& window_label, const Json& channel_argument,
                                    const std::string& event) {
  // Its messages are themselves this event: a listener on it would feed itself.
  if (event == kChannelEvent) return fail(std::string("the event ") + kChannelEvent + " cannot be listened to");
  auto channel = open(window_label, channel_argument);
  if (!channel.ok()) return std::move(channel).take_error();
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_++;
  listeners_[id] = {window_label, channel->id(), event};
  return id;
}

bool Channels::unlisten(const std::string& window_label, ListenerId id) {
  std::string channel;
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(id);
    if (it == listeners_.end() || it->second.label != window_label) return false;
    channel = it->second.channel;
    listeners_.erase(it);
  }
  end(window_label, channel);
  return true;
}

void Channels::publish(const std::string& label, const std::string& event, const Json& payload) {
  if (event == kChannelEvent) return;
  std::vector<std::pair<ListenerId, Listener>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_)
      if (listener.event == event && (label.empty() || listener.label == label)) targets.emplace_back(id, listener);
  }
  // Outside the lock: sending tells the page, which goes through the shell's events again.
  std::vector<ListenerId> broken;
  for (const auto& [id, listener] : targets)
    if (!send(listener.label, listener.channel, payload)) broken.push_back(id);
  // A channel that ended (its page stopped fetching and it filled up) takes its listener along.
  if (broken.empty()) return;
  std::lock_guard lock(mutex_);
  for (ListenerId id : broken) listeners_.erase(id);
}

std::size_t Channels::open_count() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

Result<Channel> open_channel(Shell& shell, const NamespaceCall& call, std::string_view key) {
  auto channel = shell.channels().open(call.window_label, call.args.value(key));
  if (!channel.ok())
    return fail("invalid args `" + std::string(key) + "` for command `" + call.args.command() + "`: " + channel.error());
  return channel;
}

}  // namespace workers::shell
