// Unbounded single-consumer queues between threads and a session task.
//
// Thread rules: a Sender may be used from any thread (one at a time per Sender object); the
// Receiver belongs to its consumer. Each queue has its own mutex, held only to push or take.
// The receiver reports "closed" once the sender is gone and the queued items are taken; a send
// after the receiver is gone fails and drops the item. A consumer waits by attaching a Wakeup,
// which is notified (outside the queue's lock) after every push and at the close.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvelle::stream {

// Something a consumer waits on; notify() may be called from any thread.
class Wakeup {
 public:
  virtual ~Wakeup() = default;
  virtual void notify() noexcept = 0;
};

namespace detail {

template <class T>
struct QueueState {
  std::mutex mu;
  std::deque<T> items;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<Wakeup> wakeup;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // False when the receiver is gone (the item is dropped).
  bool send(T item) {
    if (!s_) return false;
    std::shared_ptr<Wakeup> w;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->items.push_back(std::move(item));
      w = s_->wakeup;
    }
    if (w) w->notify();
    return true;
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  void close() {
    if (!s_) return;
    std::shared_ptr<Wakeup> w;
    {
      std::lock_guard lock(s_->mu);
      s_->sender_alive = false;
      w = s_->wakeup;
    }
    if (w) w->notify();
    s_.reset();
  }
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  enum class Take { Item, Empty, Closed };

  Take try_take(T& out) {
    if (!s_) return Take::Closed;
    std::lock_guard lock(s_->mu);
    if (!s_->items.empty()) {
      out = std::move(s_->items.front());
      s_->items.pop_front();
      return Take::Item;
    }
    return s_->sender_alive ? Take::Empty : Take::Closed;
  }

  // An item is waiting or the queue is closed; nothing is taken.
  bool ready() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mu);
    return !s_->items.empty() || !s_->sender_alive;
  }

  // Notified after each later push and at the close; one at a time.
  void set_wakeup(std::shared_ptr<Wakeup> w) {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->wakeup = std::move(w);
  }

  // Lets go of the queue: queued items are discarded and later sends fail.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      s_->wakeup.reset();
      dropped.swap(s_->items);
    }
    s_.reset();
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue() {
  auto s = std::make_shared<detail::QueueState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace orvelle::stream
