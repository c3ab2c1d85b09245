// Calls liborvelle_core.so through its C bridge exactly as the interface does: the library is
// opened by path, every call carries JSON arguments and waits for its one reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

struct Reply {
  bool arrived = false;  // false: no reply within the time-out
  bool ok = false;
  std::string text;      // result JSON or error report
  json value() const { return json::parse(text); }
};

// The state of one call: its reply and, for streaming functions, its events and end.
class CallState {
 public:
  Reply wait_reply(std::chrono::milliseconds timeout = 10s);
  // Waits until `pred(events)` holds; false on time-out.
  bool wait_events(const std::function<bool(const std::vector<json>&)>& pred,
                   std::chrono::milliseconds timeout = 10s);
  bool wait_count(size_t n, std::chrono::milliseconds timeout = 10s);
  bool wait_end(std::chrono::milliseconds timeout = 10s);
  std::vector<json> events();
  bool ended();
  int end_calls();
  int reply_calls();

  // C callbacks (user = CallState*).
  static void on_reply(void* user, int ok, const char* text);
  static void on_event(void* user, const char* text);
  static void on_end(void* user);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Reply reply_;
  int replies_ = 0;
  std::vector<json> events_;
  int ends_ = 0;
};

class Core {
 public:
  // Opens the library built by this tree (ORVELLE_CORE_PATH) once per process.
  static Core& get();

  std::string interface_hash() const;
  std::string interface_description() const;

  // A plain call; waits for the reply.
  Reply call(const std::string& function, const json& args = json::array(),
             std::chrono::milliseconds timeout = 10s);
  // The same with raw argument text (NULL allowed), for malformed-call tests.
  Reply call_raw(const char* function, const char* args_text, std::chrono::milliseconds timeout = 10s);
  // A call of a streaming function; the returned state collects its events.
  std::shared_ptr<CallState> stream(const std::string& function, const json& args = json::array());

 private:
  Core();
  void* handle_ = nullptr;
  const char* (*hash_)() = nullptr;
  const char* (*description_)() = nullptr;
  void (*call_)(const char*, const char*, void (*)(void*, int, const char*), void*, void (*)(void*, const char*),
                void (*)(void*), void*) = nullptr;
  std::shared_ptr<CallState> keep(std::shared_ptr<CallState> s);
  std::mutex keep_mu_;
  std::vector<std::shared_ptr<CallState>> alive_;  // callbacks may come late: states live on
};

}  // namespace orvelle::test
