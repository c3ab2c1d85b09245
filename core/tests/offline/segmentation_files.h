// The generated segmentation models and archives of the build tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "voices.h"

namespace orvelle::test {

inline std::filesystem::path segmentation_file(const std::string& name) {
  return std::filesystem::path(ORVELLE_SEGMENTATION_TEST_MODELS) / name;
}

// Turns of the low and the high voice, 0.5 s of silence before each: low turns start at
// 0.5 s, 6.8 s, 13.1 s…, each 2.5 s long; high turns start at 3.5 s, 9.8 s…, each 2.8 s long.
inline std::vector<float> two_voices(int seconds) {
  std::vector<float> a;
  for (int t = 0; static_cast<int>(a.size()) < seconds * kRate; ++t) {
    append(a, silence(500));
    append(a, t % 2 == 0 ? speech(kLowVoice, 2500, t) : speech(kHighVoice, 2800, t));
  }
  return a;
}

}  // namespace orvelle::test
