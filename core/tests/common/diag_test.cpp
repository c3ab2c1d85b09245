// The quotation of an outside text in a diagnostic line.
#include "common/diag.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle {
namespace {

// Repeats the whole byte sequence of s, so a multi-byte character stays intact.
std::string repeated(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DiagTest, AnOutsideTextIsQuotedByItsFirstTwoThousandCharacters) {
  const std::string cut = "\u2026";
  const struct {
    const char* name;
    std::string text;
    std::string quoted;
  } cases[] = {
      {"empty", "", ""},
      {"short", "{\"Code\":\"InvalidParameter\"}", "{\"Code\":\"InvalidParameter\"}"},
      {"exactly the limit", std::string(kDiagTextChars, 'a'), std::string(kDiagTextChars, 'a')},
      {"one over", std::string(kDiagTextChars + 1, 'a'), std::string(kDiagTextChars, 'a') + cut},
      {"a reply of 1 MB", repeated("错", 350'000), repeated("错", kDiagTextChars) + cut},
      {"a character of four bytes is never split", "a" + repeated("😀", kDiagTextChars),
       "a" + repeated("😀", kDiagTextChars - 1) + cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diag_text(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace orvelle
