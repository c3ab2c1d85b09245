/*
 * Connects to the PulseAudio server and turns its asynchronous calls into blocking ones with a
 * timeout. PulseAudio's callbacks run on the loop thread and signal; wait() sleeps on the calling
 * thread and rechecks its condition at each signal. open() and finish() are both built on wait(),
 * which must be called with the loop lock held and not from the loop thread.
 */
#include "audio/pulse/connection.h"

namespace orvelle::audio::pulse {

Result<std::unique_ptr<Connection>> Connection::open(const std::string& client_name,
                                                     std::chrono::milliseconds timeout) {
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return Error("cannot create the PulseAudio main loop");
  c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name.c_str());
  if (c->ctx_ == nullptr) return Error("cannot create a PulseAudio context");
  pa_context_set_state_callback(c->ctx_, &Connection::on_state, c.get());
  if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error(std::string("connect to the sound server: ") + pa_strerror(pa_context_errno(c->ctx_)));
  }
  if (pa_threaded_mainloop_start(c->loop_) < 0) return Error("cannot start the PulseAudio main loop");
  // Declared after c, so an error return unlocks before c's destructor takes the lock itself and
  // stops the loop.
  Lock lock(*c);
  // A refused connection also ends this wait with true; ready() below tells it from success, while
  // false means no final state came in time.
  const bool ok = c->wait(
      [&] {
        const auto s = pa_context_get_state(c->ctx_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      timeout);
  if (!ok) return Error("connect to the sound server: timed out");
  if (!c->ready()) return Error("connect to the sound server: " + c->last_error());
  return c;
}

Connection::~Connection() {
  if (loop_ == nullptr) return;
  if (ctx_ != nullptr) {
    {
      Lock lock(*this);
      // Removed before the disconnect, whose state change would otherwise be reported through
      // on_lost_ as a lost connection.
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    ctx_ = nullptr;
  }
  // Stopping joins the loop thread, so the lock must already be released here.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void Connection::on_state(pa_context* c, void* self) {
  auto* conn = static_cast<Connection*>(self);
  const auto s = pa_context_get_state(c);
  if (s == PA_CONTEXT_READY) conn->was_ready_ = true;
  // was_ready_ separates losing an established connection from never getting one, which open()
  // reports itself.
  if (!PA_CONTEXT_IS_GOOD(s) && conn->was_ready_ && conn->on_lost_) {
    conn->on_lost_(std::string("connection to the sound server lost: ") + pa_strerror(pa_context_errno(c)));
  }
  conn->signal();
}

bool Connection::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  struct Timer {
    Connection* conn;
    bool fired = false;
  } timer{this};
  const auto usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  // The deadline is absolute on PulseAudio's clock: a 250 ms timeout is now + 250,000 µs.
  pa_time_event* ev = pa_context_rttime_new(
      ctx_, pa_rtclock_now() + usec,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* t) {
        auto* tm = static_cast<Timer*>(t);
        tm->fired = true;
        tm->conn->signal();
      },
      &timer);
  while (!done() && !timer.fired && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
    pa_threaded_mainloop_wait(loop_);
  }
  // The event points at timer on this stack frame, so it must be freed before returning.
  if (ev != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(ev);
  // Asked once more, so a condition met just as the timer fired counts as success.
  return done();
}

// Consumes the caller's reference to op. The operation's own callback has to signal, or completion
// is noticed only at the timeout. Cancelling on timeout keeps that callback from running later,
// and an operation that ended as cancelled gives false.
bool Connection::finish(pa_operation* op, std::chrono::milliseconds timeout) {
  if (op == nullptr) return false;
  const bool done = wait([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
  if (!done) pa_operation_cancel(op);
  const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return ok;
}

bool Connection::ready() const { return pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

std::string Connection::last_error() const { return pa_strerror(pa_context_errno(ctx_)); }

}  // namespace orvelle::audio::pulse
