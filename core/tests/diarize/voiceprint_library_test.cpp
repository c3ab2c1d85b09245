// The voiceprint library calls against a real store: results, errors, and which calls reload
// the running diarizers.
#include "diarize/voiceprint_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "store_helpers.h"
#include "support/temp_home.h"

namespace orvelle::diarize {
namespace {

// The tests use the ids that follow from the insert order in SetUp: Ann 1, and the two Bobs 2 and
// 3. The second Bob makes one name cover several rows, which tells renaming by id from renaming by
// name.
class Library : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(storage::ensure(), nullptr);
    auto& s = *storage::current();
    ASSERT_TRUE(s.insert_voiceprint("Ann", std::vector<float>{1, 0}));
    ASSERT_TRUE(s.insert_voiceprint("Bob", std::vector<float>{0, 1}));
    ASSERT_TRUE(s.insert_voiceprint("Bob", std::vector<float>{0.1f, 1}));
  }
  // Reads the store again on each call, so it shows what was written and not what a library call
  // reported.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : test::stored_voiceprints()) out.push_back(r.name);
    return out;
  }
  test::TempHome home_;
};

TEST_F(Library, ChangesReloadTheRostersAndFailuresDoNot) {
  test::ReloadWatch watch;
  struct Case {
    const char* what;
    std::function<Status()> call;
    std::string error;  // empty: success
    std::vector<std::string> names_after;
  };
  // The cases share one store and build on each other, so their order matters. A rename trims the
  // name and ignores case when it looks for a duplicate, but leaves out the row itself, which is
  // why 1 may become "ADA". An id that does not exist is a success and still reloads.
  const Case cases[] = {
      {"rename", [] { return rename_voiceprint(1, "  Ada "); }, "", {"Ada", "Bob", "Bob"}},
      {"rename to its own name in another case", [] { return rename_voiceprint(1, "ADA"); }, "", {"ADA", "Bob", "Bob"}},
      {"rename to an empty name", [] { return rename_voiceprint(1, " \t"); }, "empty name", {"ADA", "Bob", "Bob"}},
      {"rename to another's name",
       [] { return rename_voiceprint(1, " bob "); },
       "duplicate name",
       {"ADA", "Bob", "Bob"}},
      {"rename a missing id", [] { return rename_voiceprint(99, "Zed"); }, "", {"ADA", "Bob", "Bob"}},
      {"groups", [] { return set_voiceprint_groups(2, " team, sales "); }, "", {"ADA", "Bob", "Bob"}},
      {"delete", [] { return delete_voiceprint(3); }, "", {"ADA", "Bob"}},
      {"delete a missing id", [] { return delete_voiceprint(3); }, "", {"ADA", "Bob"}},
  };
  int reloads = 0;
  for (const auto& c : cases) {
    Status s = c.call();
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.what << ": " << s.error().report();
      ++reloads;
    } else {
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().message(), c.error) << c.what;
    }
    EXPECT_EQ(watch.reloads(), reloads) << c.what;
    EXPECT_EQ(names(), c.names_after) << c.what;
  }
  // Index 1 is the row with id 2; its groups were trimmed and outlived the deletion of row 3.
  EXPECT_EQ(test::stored_voiceprints()[1].groups, "team, sales");
}

TEST_F(Library, RenameByNameCountsTheRowsOfExactlyThatName) {
  test::ReloadWatch watch;
  struct Case {
    const char* from;
    const char* to;
    uint32_t changed;
    std::vector<std::string> names_after;
  };
  // The old name is trimmed but compared by case, so "rob" matches nothing. Unlike the rename by
  // id, this one accepts a blank new name and stores it as empty.
  const Case cases[] = {
      {" Bob ", "Rob", 2, {"Ann", "Rob", "Rob"}},
      {"rob", "X", 0, {"Ann", "Rob", "Rob"}},
      {"Nobody", "X", 0, {"Ann", "Rob", "Rob"}},
      {"Ann", "  ", 1, {"", "Rob", "Rob"}},
  };
  int reloads = 0;
  for (const auto& c : cases) {
    auto n = rename_voiceprint_by_name(c.from, c.to);
    ASSERT_TRUE(n) << c.from;
    EXPECT_EQ(*n, c.changed) << c.from;
    // Goes up in every round, as a call that changes no row reloads too.
    EXPECT_EQ(watch.reloads(), ++reloads) << c.from;
    EXPECT_EQ(names(), c.names_after) << c.from;
  }
}

TEST_F(Library, ListReportsTheDecodedDimension) {
  // Makes the dim column disagree with the stored vector; the list must follow the vector, which
  // has two values.
  test::exec_sql("UPDATE voiceprint SET dim = 7 WHERE id = 1");
  auto rows = list_voiceprints();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].embedding.size(), 2u);
}

TEST_F(Library, StatementFailuresComeBackWithoutAReload) {
  test::ReloadWatch watch;
  // Set after SetUp has inserted its rows, so only the library calls meet the failing writes.
  test::fail_voiceprint_writes();
  auto s = rename_voiceprint(1, "Ada");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().report().find("disk full"), std::string::npos) << s.error().report();
  auto n = rename_voiceprint_by_name("Bob", "Rob");
  ASSERT_FALSE(n);
  EXPECT_FALSE(set_voiceprint_groups(1, "x"));
  EXPECT_EQ(watch.reloads(), 0);
}

// Changes count as done when there is no store, and they reload all the same. An import in that
// state reloads nothing.
TEST(LibraryUnavailable, CallsSucceedWithoutEffectAndStillReload) {
  test::TempHome home;
  ::setenv("ORVELLE_DB", (home.path() / "no" / "dir" / "x.db").c_str(), 1);
  test::ReloadWatch watch;
  auto rows = list_voiceprints();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(watch.reloads(), 0) << "listing never reloads";
  EXPECT_TRUE(delete_voiceprint(1));
  EXPECT_TRUE(rename_voiceprint(1, "Ann"));
  EXPECT_TRUE(set_voiceprint_groups(1, "team"));
  auto n = rename_voiceprint_by_name("Ann", "Bob");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  // One each for the delete, the rename by id, the groups and the rename by name.
  EXPECT_EQ(watch.reloads(), 4);
}

}  // namespace
}  // namespace orvelle::diarize
