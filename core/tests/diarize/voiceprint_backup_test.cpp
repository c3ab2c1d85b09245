// The JSON backup: number forms, the exact text, and the import rules, against a real store.
#include "diarize/voiceprint_backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "store_helpers.h"
#include "support/temp_home.h"

namespace orvelle::diarize {
namespace {

// The shortest text is that of the double, so 0.1f, once widened, needs 17 digits. Whole numbers
// keep ".0", the sign of -0.0 stays, 1e15 is plain while 1e16 has an exponent, and values JSON
// cannot hold become null.
TEST(BackupNumber, ShortestRoundTrippingForms) {
  const float tenth = 0.1f;
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {static_cast<double>(tenth), "0.10000000149011612"},
      {-2.5, "-2.5"},
      {123.25, "123.25"},
      {1e-5, "0.00001"},
      {static_cast<double>(1e-5f), "9.999999747378752e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {static_cast<double>(std::numeric_limits<float>::max()), "3.4028234663852886e+38"},
      {static_cast<double>(std::numeric_limits<float>::denorm_min()), "1.401298464324817e-45"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_number(c.v), c.text) << c.v;
}

TEST(BackupNumber, EveryFloatReadsBackBitForBit) {
  // The fixed seed makes a failing run repeatable. Drawing raw bits reaches denormals and both
  // signs, which a draw from a range of values would hardly do.
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    const float f = std::bit_cast<float>(bits(rng));
    // These are written as null, which would not read back as a number.
    if (!std::isfinite(f)) continue;
    const std::string text = backup_number(static_cast<double>(f));
    // The same path as an import: the text is parsed as a double and then narrowed to float.
    const auto back = static_cast<float>(nlohmann::json::parse(text).get<double>());
    // Compares bits because == would accept 0.0 for -0.0.
    ASSERT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(f)) << text;
  }
}

// Ids 3 and 9 do not appear in the text, so a backup carries no ids. The expected text is a raw
// string: its \n is the two-character JSON escape, while the ë stays as it is.
TEST(BackupJson, CompactSortedAndEscaped) {
  const std::vector<storage::VoiceprintRow> rows{
      {3, "Ann", {0.5f, 1.0f, -0.0f}, "team, sales"},
      {9, "Zoë \"Z\"\n", {std::nanf(""), 0.1f}, ""},
  };
  EXPECT_EQ(backup_json(rows), R"({"model":"campplus","version":1,"voiceprints":[)"
                               R"({"embedding":[0.5,1.0,-0.0],"groups":"team, sales","name":"Ann"},)"
                               R"({"embedding":[null,0.10000000149011612],"groups":"","name":"Zoë \"Z\"\n"}]})");
  EXPECT_EQ(backup_json({}), R"({"model":"campplus","version":1,"voiceprints":[]})");
}

class Backup : public testing::Test {
 protected:
  // home_ exists before this runs, so each test has its own empty store. A failure here skips the
  // test body, which lets store() dereference without a check.
  void SetUp() override { ASSERT_NE(storage::ensure(), nullptr); }
  storage::Storage& store() { return *storage::current(); }
  test::TempHome home_;
};

TEST_F(Backup, ExportListsTheStoreInIdOrder) {
  // Bob goes in first, so listing by name would give the opposite order from listing by id.
  ASSERT_TRUE(store().insert_voiceprint("Bob", std::vector<float>{1.0f}));
  auto ann = store().insert_voiceprint("Ann", std::vector<float>{0.25f, 2.0f});
  ASSERT_TRUE(ann);
  ASSERT_TRUE(store().set_voiceprint_groups(*ann, " team "));
  auto text = export_voiceprints();
  ASSERT_TRUE(text) << text.error().report();
  EXPECT_EQ(*text, R"({"model":"campplus","version":1,"voiceprints":[)"
                   R"({"embedding":[1.0],"groups":"","name":"Bob"},)"
                   R"({"embedding":[0.25,2.0],"groups":"team","name":"Ann"}]})");
}

TEST_F(Backup, ImportRules) {
  ASSERT_TRUE(store().insert_voiceprint("Ann", std::vector<float>{1.0f}));
  ASSERT_TRUE(store().insert_voiceprint("cid", std::vector<float>{1.0f}));
  // Created after the two direct inserts. The later count of 1 means one reload for the whole
  // import, not one for each row.
  test::ReloadWatch watch;
  // " Ann " is trimmed and skipped as stored, while "Cid" goes in beside "cid", so names compare
  // by case. Groups that are not text become empty. An entry without a text name or a non-empty
  // array of numbers is skipped, as is one with any other element in that array. The foreign model
  // and version do not matter.
  const std::string text = R"({"voiceprints":[
      {"name":" Ann ","embedding":[1]},
      {"name":"Cid","embedding":[0.5, 1, 2e-3],"groups":" a, b "},
      {"name":"Dee","embedding":[1],"groups":7},
      {"name":"Eve","embedding":[1],"groups":"   "},
      {"name":"Eve","embedding":[-1]},
      {"name":"Fay","embedding":[12345678901234567890]},
      {"embedding":[1]},
      {"name":5,"embedding":[1]},
      {"name":"Gus"},
      {"name":"Hal","embedding":{"0":1}},
      {"name":"Ida","embedding":[]},
      "Jo",
      {"name":"Kim","embedding":[0.5,"x",null,1]},
      {"name":"Lou","embedding":[0.5,[1],true]}
    ],"model":"other","version":9})";
  auto n = import_voiceprints(text);
  ASSERT_TRUE(n) << n.error().report();
  // Cid, Dee, Eve twice, and Fay.
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(watch.reloads(), 1);
  const auto rows = test::stored_voiceprints();
  ASSERT_EQ(rows.size(), 7u);
  struct Want {
    const char* name;
    std::vector<float> embedding;
    const char* groups;
  };
  const Want want[] = {{"Cid", {0.5f, 1.0f, 2e-3f}, "a, b"},
                       {"Dee", {1.0f}, ""},
                       {"Eve", {1.0f}, ""},
                       {"Eve", {-1.0f}, ""},
                       {"Fay", {1.2345679e19f}, ""}};
  // The first two rows are the ones inserted before the import, hence the offset of 2.
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(rows[i + 2].name, want[i].name);
    EXPECT_EQ(rows[i + 2].embedding, want[i].embedding) << want[i].name;
    EXPECT_EQ(rows[i + 2].groups, want[i].groups) << want[i].name;
  }
}

TEST_F(Backup, BadImportsLeaveStoredRowsUntouched) {
  ASSERT_TRUE(store().insert_voiceprint("Ann", std::vector<float>{0.5f, 0.25f}));
  const auto before = test::stored_voiceprints();
  struct Case {
    const char* text;
    std::optional<uint32_t> count;  // none: an error
    int reloads;
  };
  // Three outcomes: text that does not parse is an error; JSON without a "voiceprints" array
  // counts 0 and reloads nothing; with the array, even an empty one, the rosters reload although
  // nothing was added.
  const Case cases[] = {
      {"not json", std::nullopt, 0},
      {R"({"voiceprints":[)", std::nullopt, 0},
      {"", std::nullopt, 0},
      {R"([{"name":"Bob","embedding":[1]}])", 0, 0},
      {R"({"voiceprints":{"name":"Bob","embedding":[1]}})", 0, 0},
      {R"({"model":"campplus","version":1})", 0, 0},
      {R"({"voiceprints":[{"name":"  ","embedding":[1]},{"name":"","embedding":[1]}]})", 0, 1},
      {R"({"voiceprints":[{"name":"Bob","embedding":[1,"2"]},{"name":"Cy","embedding":[null]}]})", 0, 1},
      {R"({"voiceprints":[{"name":"Ann","embedding":[9]},{"name":" Ann\t","embedding":[9]}]})", 0, 1},
      {R"({"voiceprints":[]})", 0, 1},
  };
  test::ReloadWatch watch;
  int reloads = 0;
  for (const auto& c : cases) {
    auto n = import_voiceprints(c.text);
    if (c.count) {
      ASSERT_TRUE(n) << c.text << ": " << n.error().report();
      EXPECT_EQ(*n, *c.count) << c.text;
    } else {
      ASSERT_FALSE(n) << c.text;
      EXPECT_NE(n.error().message().find("parse error"), std::string::npos) << n.error().message();
    }
    // The watch is not reset between cases, so the expected number adds up.
    reloads += c.reloads;
    EXPECT_EQ(watch.reloads(), reloads) << c.text;
    const auto after = test::stored_voiceprints();
    ASSERT_EQ(after.size(), before.size()) << c.text;
    EXPECT_EQ(after[0].name, before[0].name);
    EXPECT_EQ(after[0].embedding, before[0].embedding);
    EXPECT_EQ(after[0].groups, before[0].groups);
  }
}

TEST_F(Backup, AnExportedValueThatIsNotFiniteSkipsItsWholeEntry) {
  ASSERT_TRUE(store().insert_voiceprint("Ann", std::vector<float>{0.5f, std::nanf(""), 1.0f}));
  ASSERT_TRUE(store().insert_voiceprint("Bob", std::vector<float>{0.5f, 1.0f}));
  auto text = export_voiceprints();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[0.5,null,1.0]"), std::string::npos) << *text;
  // Both names have to be free again, or the import would skip them as stored and the null would
  // not be tested.
  ASSERT_TRUE(store().delete_voiceprint(1));
  ASSERT_TRUE(store().delete_voiceprint(2));
  auto n = import_voiceprints(*text);
  ASSERT_TRUE(n);
  // Dropping only the null would have stored {0.5, 1.0} for Ann, with the third value in second
  // place.
  EXPECT_EQ(*n, 1u) << "no shifted vector for Ann";
  const auto rows = test::stored_voiceprints();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Bob");
}

// The first new Ann does not block the second, so entries are compared with the names stored
// before the import, not with each other.
TEST_F(Backup, TwoElementsOfOneNewNameBothImport) {
  auto n = import_voiceprints(R"({"voiceprints":[{"name":"Ann","embedding":[1]},{"name":"Ann","embedding":[2]}]})");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  // Starts after the first import, so it counts only the second.
  test::ReloadWatch watch;
  auto text = export_voiceprints();
  ASSERT_TRUE(text);
  n = import_voiceprints(*text);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u) << "every name is stored already";
  EXPECT_EQ(watch.reloads(), 1) << "and the rosters still reload";
}

TEST_F(Backup, AnInsertFailingPartWayKeepsWhatWasStoredAndReloads) {
  // Only the row named Cid fails. Ann and Bob are written before it, and Dee, which would have
  // succeeded, is not tried after it.
  test::fail_voiceprint_writes("Cid");
  test::ReloadWatch watch;
  auto n = import_voiceprints(
      R"({"voiceprints":[{"name":"Ann","embedding":[1]},{"name":"Bob","embedding":[2]},{"name":"Cid","embedding":[3]},{"name":"Dee","embedding":[4]}]})");
  // The caller gets the error and no count, although two rows were added.
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().report().find("disk full"), std::string::npos) << n.error().report();
  const auto rows = test::stored_voiceprints();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "Bob");
  EXPECT_EQ(watch.reloads(), 1) << "running diarizers learn of Ann and Bob";
}

// Uses no fixture, as Backup would open a store first. The database path lies in a directory that
// does not exist, so opening it fails.
TEST(BackupUnavailable, ExportIsEmptyAndImportIsZeroWithoutReload) {
  test::TempHome home;
  ::setenv("ORVELLE_DB", (home.path() / "no" / "dir" / "x.db").c_str(), 1);
  test::ReloadWatch watch;
  auto text = export_voiceprints();
  ASSERT_TRUE(text);
  // There is no "model" key here, unlike the backup of a store that is open but empty.
  EXPECT_EQ(*text, R"({"version":1,"voiceprints":[]})");
  auto n = import_voiceprints(R"({"voiceprints":[{"name":"Ann","embedding":[1]}]})");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  n = import_voiceprints("not json");
  ASSERT_TRUE(n) << "no store: nothing is read";
  EXPECT_EQ(watch.reloads(), 0);
}

TEST_F(Backup, TheUnavailableExportImportsZeroWithAReload) {
  test::ReloadWatch watch;
  // With an open store, a backup whose list is empty takes the normal path: nothing is added, but
  // the rosters reload.
  auto n = import_voiceprints(kEmptyBackup);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(watch.reloads(), 1);
}

}  // namespace
}  // namespace orvelle::diarize
