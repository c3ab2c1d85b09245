/*
 * Loads the core library at run time and calls it through its C entry points, turning its
 * callbacks into something a test can wait for. Each call gets a `CallState`, whose address goes
 * through the library as the `user` pointer and comes back in the static callbacks. These store
 * the reply, events or end under `mu_` and wake the waiting test. `Core` keeps each state alive,
 * since the library holds only a raw pointer.
 */
#include "support/abi_client.h"

#include <dlfcn.h>

#include <stdexcept>

namespace orvelle::test {

// Replies are counted, not just flagged, so a test can notice a second one. The latest reply
// overwrites the one before.
void CallState::on_reply(void* user, int ok, const char* text) {
  auto* s = static_cast<CallState*>(user);
  std::lock_guard lock(s->mu_);
  s->replies_++;
  s->reply_ = Reply{true, ok != 0, text ? text : ""};
  s->cv_.notify_all();
}

void CallState::on_event(void* user, const char* text) {
  auto* s = static_cast<CallState*>(user);
  // Parsing without exceptions keeps a bad text from throwing through the C caller. It is stored
  // as a discarded value and still counts as an event.
  json j = json::parse(text ? text : "null", nullptr, false);
  std::lock_guard lock(s->mu_);
  s->events_.push_back(std::move(j));
  s->cv_.notify_all();
}

void CallState::on_end(void* user) {
  auto* s = static_cast<CallState*>(user);
  std::lock_guard lock(s->mu_);
  s->ends_++;
  s->cv_.notify_all();
}

Reply CallState::wait_reply(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // A timeout does not throw: the caller gets `reply_` as it stands, without the leading `true`
  // that `on_reply` sets.
  cv_.wait_for(lock, timeout, [&] { return replies_ > 0; });
  return reply_;
}

bool CallState::wait_events(const std::function<bool(const std::vector<json>&)>& pred,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate sees all events since the call began, not just new ones. It runs with `mu_`
  // held, so it must not call back into this object.
  return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
}

bool CallState::wait_count(size_t n, std::chrono::milliseconds timeout) {
  return wait_events([n](const std::vector<json>& e) { return e.size() >= n; }, timeout);
}

bool CallState::wait_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return ends_ > 0; });
}

std::vector<json> CallState::events() {
  std::lock_guard lock(mu_);
  return events_;
}

bool CallState::ended() {
  std::lock_guard lock(mu_);
  return ends_ > 0;
}

int CallState::end_calls() {
  std::lock_guard lock(mu_);
  return ends_;
}

int CallState::reply_calls() {
  std::lock_guard lock(mu_);
  return replies_;
}

Core& Core::get() {
  // Never deleted, so the library stays loaded and late callbacks still find their state.
  static Core* core = new Core();
  return *core;
}

Core::Core() {
  // RTLD_NOW makes unresolved symbols fail here, not in the middle of a test; RTLD_LOCAL keeps the
  // library's symbols from serving other libraries.
  handle_ = ::dlopen(ORVELLE_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
  hash_ = reinterpret_cast<const char* (*)()>(::dlsym(handle_, "orvelle_core_interface_hash"));
  description_ = reinterpret_cast<const char* (*)()>(::dlsym(handle_, "orvelle_core_interface_description"));
  call_ = reinterpret_cast<decltype(call_)>(::dlsym(handle_, "orvelle_core_call"));
  if (!hash_ || !description_ || !call_) throw std::runtime_error("liborvelle_core.so lacks its entry points");
}

std::string Core::interface_hash() const { return hash_(); }
std::string Core::interface_description() const { return description_(); }

std::shared_ptr<CallState> Core::keep(std::shared_ptr<CallState> s) {
  std::lock_guard lock(keep_mu_);
  // Entries are never removed: a reply that comes after `wait_reply` gave up must still have a
  // live object to write to.
  alive_.push_back(s);
  return s;
}

Reply Core::call(const std::string& function, const json& args, std::chrono::milliseconds timeout) {
  return call_raw(function.c_str(), args.dump().c_str(), timeout);
}

Reply Core::call_raw(const char* function, const char* args_text, std::chrono::milliseconds timeout) {
  auto s = keep(std::make_shared<CallState>());
  call_(function, args_text, &CallState::on_reply, s.get(), nullptr, nullptr, nullptr);
  return s->wait_reply(timeout);
}

std::shared_ptr<CallState> Core::stream(const std::string& function, const json& args) {
  auto s = keep(std::make_shared<CallState>());
  // The dumped arguments are gone after this statement, so the library cannot use the pointer once
  // the call has returned. Nothing is awaited here; that is left to the caller.
  call_(function.c_str(), args.dump().c_str(), &CallState::on_reply, s.get(), &CallState::on_event,
        &CallState::on_end, s.get());
  return s;
}

}  // namespace orvelle::test
