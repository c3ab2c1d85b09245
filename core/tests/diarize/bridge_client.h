// Calls bridge functions in this process through the same dispatch as the C entry point, with
// JSON arguments, one reply and, for streams, the events and the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/register.h"
#include "bridge/sink.h"

namespace orvelle::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Runs one bridge call and gathers what comes back: the reply and, for a stream, its events and
// the end signal. start() dispatches the function with its arguments as JSON text, the callbacks
// fill the fields under mu_ and notify cv_, and the wait functions sleep on the same pair until
// their condition holds or the time runs out. Results are handed out as copies, so a test can
// inspect them while more callbacks arrive.
class BridgeCall {
 public:
  struct Reply {
    bool arrived = false;
    bool ok = false;
    std::string text;
    json value() const { return json::parse(text); }
  };

  // A timeout is not an error here: the returned reply then still has `arrived` and `ok` false and
  // an empty text, which value() cannot parse.
  Reply wait_reply(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return reply_.arrived; });
    return reply_;
  }
  bool wait_events(const std::function<bool(const std::vector<json>&)>& pred, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mu_);
    // `pred` runs with mu_ held, so it must not call events() or ended() on this object: the mutex
    // is not recursive.
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  bool wait_end(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  std::vector<json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  // Starts a call; `streaming` hands over event callbacks.
  static std::shared_ptr<BridgeCall> start(const std::string& function, const json& args, bool streaming) {
    auto call = std::make_shared<BridgeCall>();
    std::shared_ptr<bridge::EventSink> sink;
    // The sink gets a raw pointer and does not own the call; the list in keep() is what keeps that
    // pointer valid after start() returns.
    if (streaming) sink = std::make_shared<bridge::EventSink>(&on_event, &on_end, call.get());
    api::dispatch(
        function.c_str(), args.dump().c_str(),
        [call](const bridge::Outcome& out) {
          std::lock_guard lock(call->mu_);
          call->reply_ = {true, out.ok, out.text};
          call->cv_.notify_all();
        },
        std::move(sink));
    keep(call);
    return call;
  }

 private:
  static void on_event(void* user, const char* text) {
    auto* c = static_cast<BridgeCall*>(user);
    std::lock_guard lock(c->mu_);
    c->events_.push_back(json::parse(text));
    c->cv_.notify_all();
  }
  static void on_end(void* user) {
    auto* c = static_cast<BridgeCall*>(user);
    std::lock_guard lock(c->mu_);
    c->ended_ = true;
    c->cv_.notify_all();
  }
  // Callbacks may come after the test let go of the call: keep every call alive.
  static void keep(std::shared_ptr<BridgeCall> c) {
    static std::mutex mu;
    // Allocated once and not deleted, so that no static destructor frees the calls at exit while a
    // late callback may still use one.
    static auto* alive = new std::vector<std::shared_ptr<BridgeCall>>();
    std::lock_guard lock(mu);
    alive->push_back(std::move(c));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Reply reply_;
  std::vector<json> events_;
  bool ended_ = false;
};

inline BridgeCall::Reply bridge_call(const std::string& function, const json& args = json::array()) {
  return BridgeCall::start(function, args, false)->wait_reply();
}

inline std::shared_ptr<BridgeCall> bridge_stream(const std::string& function, const json& args) {
  return BridgeCall::start(function, args, true);
}

}  // namespace orvelle::test
