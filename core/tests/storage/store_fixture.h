// A store opened on a fresh file, for the operation tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "storage/storage.h"
#include "support/temp_home.h"

namespace orvelle::storage {

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    auto s = Storage::open((home_.path() / "test.db").string());
    ASSERT_TRUE(s) << s.error().report();
    store_ = std::move(*s);
  }
  std::filesystem::path db_path() const { return home_.path() / "test.db"; }

  // Declared before store_, so it is destroyed after it and the store closes while its folder
  // still exists.
  test::TempHome home_;
  std::unique_ptr<Storage> store_;
};

// Evaluates the expression once and returns from the enclosing function on error, so it fits only
// functions returning void.
#define ASSERT_OK(expr)                                        \
  do {                                                         \
    auto _r = (expr);                                          \
    ASSERT_TRUE(_r) << #expr << ": " << _r.error().report();   \
  } while (0)

// Unwraps a result inside an expression; on error the test is marked failed but continues with
// T{}.
template <class T>
T must(Result<T> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().report());
  return r ? std::move(*r) : T{};
}

}  // namespace orvelle::storage
