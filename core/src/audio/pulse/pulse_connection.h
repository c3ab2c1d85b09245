// One connection to the PulseAudio server: a threaded main loop and a context, never autospawning
// a server. PULSE_SERVER chooses the server as for any PulseAudio client. Opening the first one
// opens libpulse; without it, opening fails as without a server.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/pulse/pulse_library.h"
#include "common/error.h"

namespace orvelle::audio::pulse {

// Threads and locks: the main loop runs on its own thread and calls every PulseAudio callback
// there with the loop lock held. Any other thread takes Lock before touching the context or its
// streams. The destructor must not run on the loop thread.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::string& client_name, std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_) { pa().threaded_mainloop_lock(loop_); }
    ~Lock() { pa().threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return ctx_; }
  // With the lock held: waits until done() holds, the context fails or the time-out passes;
  // returns done().
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Waits for an operation (and unrefs it); false on failure or time-out.
  bool finish(pa_operation* op, std::chrono::milliseconds timeout);
  // Wakes a waiter; for callbacks on the loop thread.
  void signal() { pa().threaded_mainloop_signal(loop_, 0); }

  // With the lock held: whether the context is connected; the server's last error text.
  bool ready() const;
  std::string last_error() const;

  // Called on the loop thread when an established connection breaks.
  void set_on_lost(std::function<void(const std::string&)> on_lost) { on_lost_ = std::move(on_lost); }

 private:
  Connection() = default;
  static void on_state(pa_context* c, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool was_ready_ = false;
  std::function<void(const std::string&)> on_lost_;
};

}  // namespace orvelle::audio::pulse
