// The diarizer's message plumbing: an unbounded multi-producer channel and one-shot replies.
//
// Channel<T>: senders are copyable handles; send() never waits and fails once the receiver is
// gone. recv() blocks until a message arrives, or answers none when the queue is empty and every
// sender is gone. Dropping the receiver discards what is queued.
// OneShot<T>: one value from a sender to a receiver that waits with a time-out. Either side may
// go first: a dropped sender ends the wait at once, a value for a dropped receiver is discarded.
// Each shared state is guarded by its own mutex, never held while calling out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvelle::diarize {

template <class T>
class Channel {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { detach(); }

    bool same_channel(const Sender& o) const { return s_ == o.s_; }

    // False when the receiver is gone; the message is then dropped.
    bool send(T msg) const {
      {
        std::lock_guard lock(s_->mu);
        if (!s_->receiver_alive) return false;
        s_->queue.push_back(std::move(msg));
      }
      s_->cv.notify_one();
      return true;
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
    void attach() {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      bool last;
      {
        std::lock_guard lock(s_->mu);
        last = --s_->senders == 0;
      }
      if (last) s_->cv.notify_all();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::deque<T> dropped;
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);  // destroyed after the lock is released
    }

    // The next message in send order; none once the queue is empty and no sender is left.
    std::optional<T> recv() {
      std::unique_lock lock(s_->mu);
      s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      if (s_->queue.empty()) return std::nullopt;
      T msg = std::move(s_->queue.front());
      s_->queue.pop_front();
      return msg;
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

template <class T>
class OneShot {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_done = false;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() { finish(std::nullopt); }

    // False when the receiver has stopped waiting (the value is dropped). One value only.
    bool send(T value) { return finish(std::move(value)); }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    bool finish(std::optional<T> value) {
      if (!s_) return false;
      bool delivered;
      {
        std::lock_guard lock(s_->mu);
        if (s_->sender_done) return false;
        s_->sender_done = true;
        delivered = !s_->receiver_gone && value.has_value();
        if (delivered) s_->value = std::move(value);
      }
      s_->cv.notify_all();
      return delivered;
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      s_->receiver_gone = true;
    }

    // The value, or none when the sender went without one or `timeout` passed first.
    std::optional<T> wait_for(std::chrono::milliseconds timeout) {
      std::unique_lock lock(s_->mu);
      s_->cv.wait_for(lock, timeout, [&] { return s_->sender_done; });
      std::optional<T> v = std::move(s_->value);
      s_->value.reset();
      s_->receiver_gone = true;
      return v;
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace orvelle::diarize
