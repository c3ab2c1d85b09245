// Functions of a library opened with dlopen.
#pragma once

#include <dlfcn.h>

namespace parlivo::host {

// Points `fn` at the library's function `name`; false when the library has none.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(handle, name));
  return fn != nullptr;
}

}  // namespace parlivo::host
