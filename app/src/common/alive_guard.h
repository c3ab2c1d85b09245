// Whether an object still exists, for work that resumes after its owner may have gone: the owner
// holds an AliveGuard; a coroutine or a callback keeps a token taken before it waits and checks
// it afterwards. The owner ends its guard first thing in its destructor, so that what the rest of
// the destructor sets off finds it gone; otherwise the guard ends with it.
#pragma once

#include <memory>

namespace parlivo {

class AliveToken {
 public:
  explicit operator bool() const { return *flag_; }

 private:
  friend class AliveGuard;
  explicit AliveToken(std::shared_ptr<const bool> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<const bool> flag_;
};

class AliveGuard {
 public:
  AliveGuard() = default;
  ~AliveGuard() { end(); }
  AliveGuard(const AliveGuard&) = delete;
  AliveGuard& operator=(const AliveGuard&) = delete;

  AliveToken token() const { return AliveToken(flag_); }
  explicit operator bool() const { return *flag_; }
  void end() { *flag_ = false; }

 private:
  std::shared_ptr<bool> flag_ = std::make_shared<bool>(true);
};

}  // namespace parlivo
