// A fresh temporary folder used as HOME (and working directory) for one test.
#pragma once

#include <filesystem>
#include <string>

namespace orvelle::test {

class TempHome {
 public:
  // Creates the folder, points HOME at it and changes into it; `env_db` unsets ORVELLE_DB.
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // HOME/Library/Application Support/Parlivo
  std::filesystem::path data_dir() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path old_cwd_;
};

}  // namespace orvelle::test
