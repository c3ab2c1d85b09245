/*
 * Opens run-time libraries and turns the loader's message into an Error.
 */
#include "common/shared_library.h"

namespace orvelle {

Result<void*> open_library(const std::string& file, const std::string& context) {
  ::dlerror();
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Copied into the Error before another loader call can replace it.
    const char* why = ::dlerror();
    return Error(why != nullptr ? why : file + ": cannot be opened").context(context);
  }
  return handle;
}

}  // namespace orvelle
