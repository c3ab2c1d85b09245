// A fresh temporary folder used as HOME (and working directory) for one test.
#pragma once

#include <filesystem>
#include <string>

namespace orvelle::test {

class TempHome {
 public:
  // Creates the folder, points HOME at it and changes into it; unsets ORVELLE_DB and
  // XDG_DATA_HOME.
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // HOME/.local/share/Parlivo
  std::filesystem::path data_dir() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path old_cwd_;
};

}  // namespace orvelle::test
