// Libraries opened at run time instead of linked, for parts that many runs never use: the
// loader's time and the library's memory are paid on the first use, not at start-up. Header-only
// and plain C++, for the core and the host alike: each side turns a failure's text into its own
// error or log line. The library is opened by the code that includes this header, so the loader
// looks along that library's or program's own run path first.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace on_first_use {

// What opening a library gave.
template <typename Api>
struct Opened {
  Api api{};                      // every function resolved, when ok()
  std::string file;               // the file opened, or the last one tried
  std::string error;              // why not: what the loader said, or "<file> has no <function>"
  const char* missing = nullptr;  // the first function the library lacks, when that is why
  bool ok() const { return error.empty(); }
};

// Resolves functions of an opened library one after another; missing() names the first one the
// library lacks (the later ones are not looked up).
class Symbols {
 public:
  explicit Symbols(void* handle) : handle_(handle) {}

  template <typename Fn>
  void operator()(const char* name, Fn& fn) {
    if (missing_ != nullptr) return;
    fn = reinterpret_cast<Fn>(::dlsym(handle_, name));
    if (fn == nullptr) missing_ = name;
  }
  const char* missing() const { return missing_; }

 private:
  void* handle_;
  const char* missing_ = nullptr;
};

// Opens the first of `files` that the loader finds (all symbols bound now, none made visible to
// other libraries) and resolves its functions with `resolve(Symbols&, Api&)`. The library stays
// open, also when it lacks a function.
template <typename Api, typename Resolve>
Opened<Api> open(const std::vector<std::string>& files, Resolve&& resolve) {
  Opened<Api> out;
  void* handle = nullptr;
  for (const std::string& file : files) {
    out.file = file;
    ::dlerror();
    handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
    const char* why = ::dlerror();
    out.error = why != nullptr ? why : file + ": cannot be opened";
  }
  if (handle == nullptr) return out;
  out.error.clear();
  Symbols need(handle);
  resolve(need, out.api);
  if (need.missing() != nullptr) {
    out.missing = need.missing();
    out.error = out.file + " has no " + need.missing();
  }
  return out;
}

// One library of the process, opened on the first get() and kept open, its failure too: every
// later caller gets the same result. Thread-safe. Make it with `new` and never destroy it, so a
// thread still running at exit finds it whole after the statics are gone.
template <typename Api>
class Library {
 public:
  using Resolve = void (*)(Symbols&, Api&);
  // Runs once on the first get()'s result: a check or a start-up call of the library, which may
  // set `error`, or a log line of the failure.
  using Then = void (*)(Opened<Api>&);

  Library(std::vector<std::string> files, Resolve resolve, Then then = nullptr)
      : files_(std::move(files)), resolve_(resolve), then_(then) {}

  // Chooses the file the first get() opens instead; no effect after that. For tests that run
  // without the library.
  void use_file(std::string file) {
    std::lock_guard<std::mutex> lock(files_mutex_);
    files_ = {std::move(file)};
  }

  const Opened<Api>& get() {
    std::call_once(once_, [this] {
      std::vector<std::string> files;
      {
        std::lock_guard<std::mutex> lock(files_mutex_);
        files = files_;
      }
      opened_ = open<Api>(files, resolve_);
      if (then_ != nullptr) then_(opened_);
      if (opened_.ok()) ready_.store(&opened_.api, std::memory_order_release);
    });
    return opened_;
  }

  // The functions once get() has opened the library; null before that or after a failure.
  const Api* ready() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::mutex files_mutex_;
  std::vector<std::string> files_;  // under files_mutex_ until the first get()
  Resolve resolve_;
  Then then_;
  std::once_flag once_;
  Opened<Api> opened_;  // written once, under once_
  std::atomic<const Api*> ready_{nullptr};
};

}  // namespace on_first_use
