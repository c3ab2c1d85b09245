#include "config_fixture.h"

// The library's configuration search asks for this through a weak reference; test programs alone
// define it.
extern "C" QString* parlivo_test_executable_dir() {
  static QString dir;
  return &dir;
}

namespace parlivo::testing {

void setExecutableDirForTests(const QString& dir) { *parlivo_test_executable_dir() = dir; }

}  // namespace parlivo::testing
