/*
 * Gives a test a home of its own by changing the process-wide environment and working directory,
 * and deletes the folder afterwards.
 */
#include "support/temp_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace orvelle::test {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvelle-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl names the real folder only after it succeeds.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  old_cwd_ = std::filesystem::current_path();
  ::setenv("HOME", path_.c_str(), 1);
  ::unsetenv("ORVELLE_DB");
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::current_path(path_);
}

TempHome::~TempHome() {
  std::error_code ec;
  // Leaves the folder before deleting it; the error_code overloads report failure without throwing
  // from the destructor.
  std::filesystem::current_path(old_cwd_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempHome::data_dir() const {
  return path_ / ".local" / "share" / "Parlivo";
}

}  // namespace orvelle::test
