// The generated speaker models of the build tree, and environment helpers for model tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/scoped_env.h"

namespace orvelle::test {

inline std::filesystem::path test_model(const std::string& name) {
  return std::filesystem::path(ORVELLE_SPEAKER_TEST_MODELS) / name;
}

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace orvelle::test
