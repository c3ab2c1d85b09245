// Event sinks handed to streaming functions. The core owns a sink until the session, diarizer
// or capture that holds it ends; dropping the last copy ends the stream on the other side.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "bridge/codec.h"
#include "orvelle/bridge.h"

namespace orvelle::bridge {

// The C callbacks of one stream. Thread-safe: events from several threads are delivered one at
// a time; on_end is called exactly once, when the object is destroyed, after every event.
class EventSink {
 public:
  EventSink(orvelle_event_fn on_event, orvelle_end_fn on_end, void* user)
      : on_event_(on_event), on_end_(on_end), user_(user) {}
  ~EventSink() {
    if (on_end_ != nullptr) on_end_(user_);
  }
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  void post(const std::string& json_text) {
    std::lock_guard lock(mu_);
    if (on_event_ != nullptr) on_event_(user_, json_text.c_str());
  }

 private:
  std::mutex mu_;
  orvelle_event_fn on_event_;
  orvelle_end_fn on_end_;
  void* user_;
};

// A typed handle on an EventSink; copies share it. The stream ends when the last copy goes.
template <class T>
class Sink {
 public:
  Sink() = default;
  explicit Sink(std::shared_ptr<EventSink> s) : s_(std::move(s)) {}

  // Delivers one event. Never fails; an empty handle drops it.
  void add(const T& event) const {
    if (s_) s_->post(json_text(event));
  }

  explicit operator bool() const { return s_ != nullptr; }
  // Lets go of this copy (the stream ends if it was the last).
  void reset() { s_.reset(); }

 private:
  std::shared_ptr<EventSink> s_;
};

template <class T>
struct is_sink : std::false_type {};
template <class T>
struct is_sink<Sink<T>> : std::true_type {
  using event = T;
};

}  // namespace orvelle::bridge
