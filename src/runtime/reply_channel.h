// A one-slot reply channel: a job sends exactly once; the caller blocks until the
// value arrives or the sending end is destroyed without sending.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/result.h"

namespace workers {

inline constexpr const char* kClosedChannel = "receiving on a closed channel";

namespace detail {
template <class T>
struct ChannelSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_gone = false;
};
}  // namespace detail

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ChannelSlot<T>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(); }

  // Sends once; a second send, or one after the receiver has gone, is dropped.
  void send(T value) {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      if (!slot_->value && !slot_->sender_gone) slot_->value.emplace(std::move(value));
      slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
  }
  std::shared_ptr<detail::ChannelSlot<T>> slot_;
};

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ChannelSlot<T>> slot) : slot_(std::move(slot)) {}

  // Blocks until a value arrives; a sender destroyed without sending gives the closed-channel error.
  Result<T> recv() {
    std::unique_lock lock(slot_->mutex);
    slot_->ready.wait(lock, [&] { return slot_->value.has_value() || slot_->sender_gone; });
    if (!slot_->value) return fail(kClosedChannel);
    T value = std::move(*slot_->value);
    slot_->value.reset();
    return value;
  }

 private:
  std::shared_ptr<detail::ChannelSlot<T>> slot_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  auto slot = std::make_shared<detail::ChannelSlot<T>>();
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace workers
