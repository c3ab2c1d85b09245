// Libraries opened at run time instead of linked, for parts that many runs never use: the
// loader's time and the library's memory are paid on the first use, not at start-up.
#pragma once

#include <dlfcn.h>

#include <string>

#include "common/error.h"

namespace orvelle {

// Opens `file` (all symbols bound now, none made visible to other libraries) and keeps it open
// for the process. It is found as the loader finds a linked library of the calling object (its
// run path first). The error, under `context`, is what the loader said.
Result<void*> open_library(const std::string& file, const std::string& context);

// Resolves functions of an opened library one after another; missing() names the first one the
// library lacks (the later ones are not looked up).
class SymbolResolver {
 public:
  explicit SymbolResolver(void* handle) : handle_(handle) {}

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

}  // namespace orvelle
