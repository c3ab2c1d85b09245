/*
 * Checks how an Error turns into report text and how Result and Status carry success or failure.
 * Each context call puts a new message on top and pushes the older ones down into the causes. The
 * two report tests set ORVELLE_BACKTRACE themselves, because the environment belongs to the whole
 * process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/error.h"

namespace orvelle {
namespace {

TEST(ErrorReport, FormatsTopMessageAndCauses) {
  ::setenv("ORVELLE_BACKTRACE", "0", 1);
  struct Case {
    Error error;
    std::string report;
  };
  // A single cause stands without a number; two are numbered from 0, the outermost first.
  const Case cases[] = {
      {Error("boom"), "boom"},
      {Error("connection refused").context("websocket connect"),
       "websocket connect\n\nCaused by:\n    connection refused"},
      {Error("no such device").context("build input stream").context("start microphone"),
       "start microphone\n\nCaused by:\n    0: build input stream\n    1: no such device"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.report(), c.report);
}

TEST(ErrorReport, AddsBacktraceWhenSwitchedOn) {
  ::setenv("ORVELLE_BACKTRACE", "1", 1);
  Error e = Error("inner").context("outer");
  EXPECT_EQ(e.message(), "outer");
  const std::string r = e.report();
  // Only the start is compared, since the stack frames differ between builds.
  EXPECT_EQ(r.rfind("outer\n\nCaused by:\n    inner\n\nStack backtrace:\n", 0), 0u) << r;
}

TEST(ResultType, CarriesValueOrError) {
  Result<int> ok = 5;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  Result<int> bad = Error("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "nope");
  Result<int> wrapped = Result<int>(Error("x")).context("step");
  EXPECT_EQ(wrapped.error().causes().at(0), "x");
  Status s;
  EXPECT_TRUE(s);
}

}  // namespace
}  // namespace orvelle
