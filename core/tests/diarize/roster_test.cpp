// The roster: group filter, store loading, folding per person.
#include "diarize/roster.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/vector_math.h"
#include "storage/storage.h"
#include "support/temp_home.h"

namespace orvelle::diarize {
namespace {

// Checks how enrolled voices become the templates used for matching: stored rows are read,
// filtered by the active groups and then folded, so that similar recordings of one person count
// once. The active groups are process-wide state, set by one call and read by later loads. Loading
// also depends on the process's store being open already; until then the roster is empty, even
// with rows on disk.
TEST(Roster, ActiveGroupsAreTrimmedAndKeepOrderAndRepeats) {
  EXPECT_TRUE(active_groups().empty());
  // Blank entries are dropped and the rest trimmed, including the ideographic space U+3000, so
  // trimming is not limited to ASCII.
  set_active_groups({" team ", "", "team", "\u3000sales\t"});
  EXPECT_EQ(active_groups(), (std::vector<std::string>{"team", "team", "sales"}));
  // Clears the process-wide filter so that later tests start without one.
  set_active_groups({});
  EXPECT_TRUE(active_groups().empty());
}

TEST(Roster, GroupFilter) {
  struct Case {
    const char* groups;
    std::vector<std::string> active;
    bool in;
  };
  // The row's list is split at commas and each part trimmed, then compared whole and
  // case-sensitively; one match is enough. So "teams" does not match "team", while "a,b" passes
  // for {"x", "b"} through b. With no active groups, every row passes.
  const Case cases[] = {
      {"sales, Team", {"team"}, false},  // case-sensitive
      {"sales, team", {"team"}, true},
      {"sales,team", {"team"}, true},
      {"team,", {"team"}, true},
      {" team ", {"team"}, true},
      {"", {"team"}, false},
      {", ,", {"team"}, false},
      {"teams", {"team"}, false},
      {"", {}, true},
      {"anything", {}, true},
      {"a,b", {"x", "b"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(in_groups(c.groups, c.active), c.in) << '"' << c.groups << '"';
}

TEST(Roster, LoadsOnlyFromAnOpenStoreThroughTheGroupFilter) {
  test::TempHome home;
  auto dir = storage::app_data_dir();
  ASSERT_TRUE(dir);
  std::filesystem::create_directories(*dir);
  {
    // Written by another opening of the file; this process's store is not open yet.
    auto s = storage::Storage::open((*dir / "orvelle.db").string());
    ASSERT_TRUE(s) << s.error().report();
    auto& st = **s;
    const std::pair<const char*, const char*> rows[] = {
        {"Ann", "team"}, {"Bob", "sales, Team"}, {"Cid", ""}, {"Dee", "sales,team"}};
    // The first component differs from row to row (1, 2, 3, 4), so an embedding can be traced to
    // its row: Bob's is {2, 1, 0.5}.
    float x = 1;
    for (auto [name, groups] : rows) {
      auto id = st.insert_voiceprint(name, std::vector<float>{x, 1.0f, 0.5f});
      ASSERT_TRUE(id);
      ASSERT_TRUE(st.set_voiceprint_groups(*id, groups));
      x += 1;
    }
  }
  EXPECT_TRUE(load_roster().empty()) << "the roster never opens the store";

  // Opens this process's store on the file written above, and from here on the roster can load.
  ASSERT_NE(storage::ensure(), nullptr);
  // Loads afresh on each call, so a change of groups shows at once.
  auto names = [] {
    std::vector<std::string> out;
    for (const auto& e : load_roster()) out.push_back(e.id + ":" + e.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"1:Ann", "2:Bob", "3:Cid", "4:Dee"}));
  set_active_groups({"team"});
  EXPECT_EQ(names(), (std::vector<std::string>{"1:Ann", "4:Dee"}));
  // Now only Bob's "Team" matches; the unknown "nobody" neither adds nor removes a row.
  set_active_groups({"Team", "nobody"});
  EXPECT_EQ(names(), (std::vector<std::string>{"2:Bob"}));
  // The embedding comes back as stored, not scaled to unit length.
  EXPECT_EQ(load_roster()[0].embedding, (std::vector<float>{2.0f, 1.0f, 0.5f}));
}

// Two unit vectors with cosine `c`.
std::pair<std::vector<float>, std::vector<float>> pair_at(float c) { return {{1.0f, 0.0f}, {c, std::sqrt(1 - c * c)}}; }

TEST(Roster, TemplatesFoldOnePersonsSimilarVoices) {
  // The cosines 0.7 and 0.5 lie on either side of the folding limit.
  const auto [a07, b07] = pair_at(0.7f);
  const auto [a05, b05] = pair_at(0.5f);
  struct Case {
    const char* what;
    std::vector<EnrolledSpeaker> roster;
    std::vector<EnrolledSpeaker> want;
  };
  // The mean of (1, 0) and (0.7, 0.714) is (0.85, 0.357), about (0.922, 0.387) once scaled to unit
  // length.
  std::vector<float> mean07 = {(a07[0] + b07[0]) / 2, (a07[1] + b07[1]) / 2};
  unit_scale(mean07);
  // Its length is 5, so any scaling of a template that was folded with nothing would show.
  const std::vector<float> unnormalised = {3.0f, 4.0f};
  const std::vector<Case> cases = {
      {"Ann and ann at 0.7 become one template with the first id and the normalised mean",
       {{"1", "Ann", a07}, {"2", "ann", b07}},
       {{"1", "Ann", mean07}}},
      {"at 0.5 they stay apart", {{"1", "Ann", a05}, {"2", "ann", b05}}, {{"1", "Ann", a05}, {"2", "ann", b05}}},
      {"different names never fold", {{"1", "Ann", a07}, {"2", "Bob", a07}}, {{"1", "Ann", a07}, {"2", "Bob", a07}}},
      {"different lengths never fold",
       {{"1", "Ann", {1, 0}}, {"2", "Ann", {1, 0, 0}}},
       {{"1", "Ann", {1, 0}}, {"2", "Ann", {1, 0, 0}}}},
      {"a single template keeps its vector exactly", {{"5", "Eve", unnormalised}}, {{"5", "Eve", unnormalised}}},
      {"an empty embedding is never a template",
       {{"1", "Ann", {}}, {"2", "Ann", {}}, {"3", "Bob", a07}},
       {{"3", "Bob", a07}}},
      {"a name of another byte length is another person (no Unicode folding)",
       {{"1", "\u00c9va", a07}, {"2", "\u00e9va", b07}},
       {{"1", "\u00c9va", a07}, {"2", "\u00e9va", b07}}},
  };
  for (const auto& c : cases) {
    const auto got = merge_templates(c.roster);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    // Compared by position, so the templates must keep the order in which their first entries
    // came.
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, c.want[i].id) << c.what;
      EXPECT_EQ(got[i].name, c.want[i].name) << c.what;
      ASSERT_EQ(got[i].embedding.size(), c.want[i].embedding.size()) << c.what;
      for (size_t k = 0; k < got[i].embedding.size(); ++k)
        EXPECT_FLOAT_EQ(got[i].embedding[k], c.want[i].embedding[k]) << c.what;
    }
  }
}

TEST(Roster, ALaterEntryJoinsTheRunningSum) {
  // The third entry resembles the mean of the first two, not the first alone.
  std::vector<float> a = {1, 0}, b = {0.6f, 0.8f}, c = {0.2f, 0.98f};
  // Confirms the premise: against the first entry alone the third scores about 0.2, too low to
  // fold. Against the sum of the first two, (1.6, 0.8), it scores about 0.62 and joins.
  ASSERT_LT(prefix_similarity(a, c), 0.55f);
  const auto got = merge_templates({{"1", "Ann", a}, {"2", "Ann", b}, {"3", "Ann", c}});
  ASSERT_EQ(got.size(), 1u);
  // All three count equally: (1.8, 1.78) / 3, scaled to about (0.711, 0.703). Averaging the third
  // with an already averaged pair would give it half the weight and another vector.
  std::vector<float> mean = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3};
  unit_scale(mean);
  EXPECT_NEAR(got[0].embedding[0], mean[0], 1e-6);
  EXPECT_NEAR(got[0].embedding[1], mean[1], 1e-6);
}

}  // namespace
}  // namespace orvelle::diarize
