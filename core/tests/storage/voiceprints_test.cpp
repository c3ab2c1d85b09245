/*
 * Exercises the voiceprint operations: listing, groups, the two ways of renaming, and the upsert
 * that merges similar embeddings. Rows are created with insert_voiceprint, which takes names as
 * given, so tests can set up duplicates and padded names that the renames and the upsert then have
 * to deal with. Ids count from 1 in each test's new database, and several expectations depend on
 * that order.
 */
#include <cmath>

#include "store_fixtures.h"
#include "store_fixture.h"

namespace orvelle::storage {
namespace {

using VoiceprintsTest = StoreTest;

// Joins id and name, as in "2:Bob", so one comparison checks names, ids and order together.
std::vector<std::string> names(Storage& s) {
  std::vector<std::string> out;
  for (auto& r : must(s.list_voiceprints())) out.push_back(std::to_string(r.id) + ":" + r.name);
  return out;
}

TEST_F(VoiceprintsTest, ListInsertDeleteGroups) {
  EXPECT_TRUE(must(store_->list_voiceprints()).empty());
  const int64_t a = must(store_->insert_voiceprint(" Ann ", std::vector<float>{1, 0, 0}));
  const int64_t b = must(store_->insert_voiceprint("Bob", std::vector<float>{0, 1}));
  EXPECT_EQ(names(*store_), (std::vector<std::string>{"1: Ann ", "2:Bob"}));
  // White space, including the line break, is trimmed at both ends of the groups, while the text
  // between stays as it is. The insert above keeps the spaces of " Ann ".
  ASSERT_OK(store_->set_voiceprint_groups(a, "  team a, team b \n"));
  ASSERT_OK(store_->set_voiceprint_groups(999, "x"));
  auto rows = must(store_->list_voiceprints());
  EXPECT_EQ(rows[0].groups, "team a, team b");
  EXPECT_EQ(rows[0].embedding, (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(test::query_column(db_path(), "SELECT dim FROM voiceprint ORDER BY id"),
            (std::vector<std::string>{"3", "2"}));
  test::run_sql(db_path(), "UPDATE voiceprint SET groups = X'41' WHERE id = 2");
  EXPECT_EQ(must(store_->list_voiceprints())[1].groups, "") << "non-text groups read as none";
  ASSERT_OK(store_->delete_voiceprint(b));
  // Deleting the same id a second time is no error.
  ASSERT_OK(store_->delete_voiceprint(b));
  EXPECT_EQ(names(*store_), std::vector<std::string>{"1: Ann "});
}

TEST_F(VoiceprintsTest, RenameTestsDuplicates) {
  const int64_t a = must(store_->insert_voiceprint("Alice", std::vector<float>{1}));
  must(store_->insert_voiceprint("bob", std::vector<float>{1}));
  must(store_->insert_voiceprint("Eve\t", std::vector<float>{1}));
  must(store_->insert_voiceprint("\xC3\x89mile", std::vector<float>{1}));  // Émile
  struct Case {
    std::string name;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"   ", "empty name"},
      {" Bob ", "duplicate name"},
      {"BOB", "duplicate name"},
      {"eve", ""},                  // the stored tab is not trimmed by SQL
      {"\xC3\xA9mile", ""},         // émile: non-ASCII letters compared exactly
      {"ALICE", ""},                // its own name in another case
      {" Alice ", ""},
  };
  // The cases run in order on the same row, and each success renames it: after "eve", "émile" and
  // "ALICE", the last case meets a row already called "ALICE". It passes because the row is left
  // out of its own duplicate test, and the name is stored trimmed as "Alice".
  for (const auto& c : cases) {
    auto r = store_->rename_voiceprint(a, c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(names(*store_)[0], "1:Alice");
  ASSERT_OK(store_->rename_voiceprint(999, "nobody"));
}

TEST_F(VoiceprintsTest, RenameNamedMatchesExactly) {
  must(store_->insert_voiceprint("Ann", std::vector<float>{1}));
  must(store_->insert_voiceprint("Ann", std::vector<float>{2}));
  must(store_->insert_voiceprint("ann", std::vector<float>{3}));
  // Both names are trimmed, and the number of changed rows is returned. Matching respects case, so
  // "ann" is not touched. Unlike rename_voiceprint, this accepts a name that ends up on several
  // rows, and also an empty one.
  EXPECT_EQ(must(store_->rename_voiceprint_named(" Ann ", " Anna ")), 2u);
  EXPECT_EQ(must(store_->rename_voiceprint_named("Nobody", "x")), 0u);
  EXPECT_EQ(must(store_->rename_voiceprint_named("ann", "")), 1u);
  EXPECT_EQ(names(*store_), (std::vector<std::string>{"1:Anna", "2:Anna", "3:"}));
}

TEST_F(VoiceprintsTest, UpsertMergesSimilarVoices) {
  // Three similar rows (to e = [1, 0.1, 0]) and one different.
  const int64_t r1 = must(store_->insert_voiceprint("x", std::vector<float>{1, 0, 0}));
  const int64_t r2 = must(store_->insert_voiceprint("y", std::vector<float>{0, 1, 0}));
  const int64_t r3 = must(store_->insert_voiceprint("z", std::vector<float>{1, 0.2f, 0}));
  const int64_t r4 = must(store_->insert_voiceprint("w", std::vector<float>{0.9f, 0, 0.1f}));
  // Has two dimensions where e has three, so it can neither be merged nor block the name "Carol",
  // although it already bears it.
  const int64_t other_dim = must(store_->insert_voiceprint("Carol", std::vector<float>{1, 0}));
  const std::vector<float> e{1, 0.1f, 0};
  // As cosines with e, x and z come to about 0.995, w to 0.989 and y to only 0.1. So x, z and w
  // merge into the lowest id, r1, which takes the trimmed new name; the other two rows are
  // deleted, leaving 3 of 5.
  EXPECT_EQ(must(store_->upsert_voiceprint(" Carol ", e)), r1);
  auto rows = must(store_->list_voiceprints());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, r1);
  EXPECT_EQ(rows[0].name, "Carol");
  EXPECT_EQ(rows[1].id, r2);
  EXPECT_EQ(rows[2].id, other_dim);
  (void)r3;
  (void)r4;
  // Mean of four vectors, normalised.
  std::vector<float> mean{(1 + 1 + 1 + 0.9f) / 4, (0.1f + 0 + 0.2f + 0) / 4, (0 + 0 + 0 + 0.1f) / 4};
  const float n = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(rows[0].embedding[i], mean[i] / n, 1e-6);
}

TEST_F(VoiceprintsTest, UpsertRefusesANameOfAnotherVoice) {
  must(store_->insert_voiceprint("Dan", std::vector<float>{0, 1}));
  // The vectors have the same dimension but are at right angles, so these are different voices,
  // and the names are equal apart from case. The call is refused and adds no row.
  auto r = store_->upsert_voiceprint("dan", std::vector<float>{1, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "name belongs to a different voice");
  EXPECT_EQ(must(store_->list_voiceprints()).size(), 1u);
  // The same name held only by a voice of another dimension: a new row.
  EXPECT_EQ(must(store_->upsert_voiceprint("Dan", std::vector<float>{1, 0, 0})), 2);
  ASSERT_FALSE(store_->upsert_voiceprint("  ", std::vector<float>{1, 0}));
}

TEST_F(VoiceprintsTest, UpsertWithEmptyEmbedding) {
  EXPECT_EQ(must(store_->upsert_voiceprint("Nil", {})), 1);
  // Two empty embeddings do not count as similar, so the second call is not a merge but a name
  // clash.
  auto r = store_->upsert_voiceprint("nil", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "name belongs to a different voice");
  // The embedding has to be a blob of length 0, not NULL: a NULL would turn the whole
  // concatenation into NULL instead of "0:0".
  EXPECT_EQ(test::query_column(db_path(), "SELECT dim || ':' || length(embedding) FROM voiceprint"),
            std::vector<std::string>{"0:0"});
}

}  // namespace
}  // namespace orvelle::storage
