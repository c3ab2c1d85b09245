/*
 * Exercises the set of active speaker groups, which is static and so shared by the whole process,
 * through load, setActive and autoMatch, with a fake core binding and fake preferences at the two
 * ends. The tests compare three places: the set in memory, the list stored under kPreferenceKey
 * and the arguments pushed with kSetGroups. A change made by setActive or autoMatch passes through
 * them in that order, and some tests stop it halfway to show what has already happened.
 */
#include "speakers/speaker_groups.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "core_client/core_client.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "test_support.h"

namespace parlivo {
namespace {

using testing::await;
using testing::FakeCoreBinding;
using testing::FakePreferences;
using testing::json;

const QString kSetGroups = QStringLiteral("api::diarize::set_active_speaker_groups");
const QString kList = QStringLiteral("api::diarize::list_voiceprints");

class SpeakerGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override { SpeakerGroups::resetForTests(); }
  void TearDown() override { SpeakerGroups::resetForTests(); }

  // A roster of voiceprints with these groups texts.
  void roster(const QStringList& groups) {
    // Each text goes in unsplit: {"A, B", "C"} gives two voiceprints, ids 1 and 2, and splitting
    // at the commas is left to autoMatch.
    json list = json::array();
    for (int i = 0; i < groups.size(); ++i)
      list.push_back(
          {{"id", i + 1}, {"name", "v" + std::to_string(i + 1)}, {"dim", 192}, {"groups", groups[i].toStdString()}});
    fake->reply(kList, list);
  }
  QStringList stored() const { return prefs.values.value(SpeakerGroups::kPreferenceKey).toVariant().toStringList(); }

  std::shared_ptr<FakeCoreBinding> fake = std::make_shared<FakeCoreBinding>();
  std::shared_ptr<CoreClient> core = std::make_shared<CoreClient>(fake);
  FakePreferences prefs;
};

TEST_F(SpeakerGroupsTest, LoadRestoresTheStoredSetAndPushesIt) {
  // The second 课程 is dropped and the order of first appearance kept, yet the shorter list is not
  // written back.
  prefs.values.insert(SpeakerGroups::kPreferenceKey, QJsonArray{"课程", "TeamA", "课程"});
  await(SpeakerGroups::load(core, &prefs));
  EXPECT_EQ(SpeakerGroups::active(), (QStringList{"课程", "TeamA"}));
  // argsOf has one entry per call, itself the array of arguments: here one call with one argument,
  // the list of two names.
  EXPECT_EQ(fake->argsOf(kSetGroups), (QList<json>{json::array({json::array({"课程", "TeamA"})})}));
  EXPECT_EQ(prefs.writes, 0);
}

TEST_F(SpeakerGroupsTest, LoadWithNothingStoredPushesTheEmptySet) {
  fake->fail(kSetGroups, QStringLiteral("no diarizer"));
  await(SpeakerGroups::load(core, &prefs));  // the core's error is ignored
  EXPECT_TRUE(SpeakerGroups::active().isEmpty());
  EXPECT_EQ(fake->argsOf(kSetGroups), (QList<json>{json::array({json::array()})}));
}

TEST_F(SpeakerGroupsTest, SetActiveChangesAtOnceStoresAndPushes) {
  // Holds back the core's answer, so the checks before the release see the state while the push is
  // still pending.
  fake->hold(kSetGroups);
  auto task = SpeakerGroups::setActive(core, &prefs, {"A", "B"});
  EXPECT_EQ(SpeakerGroups::active(), (QStringList{"A", "B"})) << "before anything is awaited";
  EXPECT_EQ(stored(), (QStringList{"A", "B"}));
  fake->release(kSetGroups);
  await(std::move(task));
  EXPECT_EQ(fake->count(kSetGroups), 1);
}

TEST_F(SpeakerGroupsTest, FailedWriteReachesTheCallerAndLeavesTheCore) {
  // The write comes after the change in memory and before the push, so its error leaves A active
  // without rollback and sends nothing to the core.
  prefs.failWrites = true;
  EXPECT_ANY_THROW(await(SpeakerGroups::setActive(core, &prefs, {"A"})));
  EXPECT_EQ(SpeakerGroups::active(), QStringList{"A"});
  EXPECT_EQ(fake->count(kSetGroups), 0);
}

TEST_F(SpeakerGroupsTest, AutoMatchByPlainSubstring) {
  struct Case {
    const char* name;
    QStringList roster;
    QStringList activeBefore;
    QString title;
    QStringList activeAfter;
    bool changes;  // a write and a push
  };
  // Matches come in roster order, not title order: " A ,, B" and "C" split into A, B and C, and "
  // room C and B  " gives {B, C}, since the small a of "and" is not A. A title that matches
  // nothing leaves the set alone. Equality ignores order, so {课程, TeamA} stays as it is when the
  // roster yields {TeamA, 课程}.
  const Case cases[] = {
      {"short name inside a long one activates both",
       {"产品, 产品周会", ""},
       {},
       "产品周会 第三次",
       {"产品", "产品周会"},
       true},
      {"names split, trimmed and empty pieces dropped", {" A ,, B", "C"}, {}, "  room C and B  ", {"B", "C"}, true},
      {"case matters", {"TeamA"}, {}, "teama sync", {}, false},
      {"automatic title names no group", {"TeamA", "课程"}, {"课程"}, "会议 3月14日 09:30", {"课程"}, false},
      {"the same groups write nothing", {"TeamA", "课程"}, {"课程", "TeamA"}, "TeamA 课程", {"课程", "TeamA"}, false},
      {"fewer groups replace the set", {"TeamA", "课程"}, {"课程", "TeamA"}, "TeamA only", {"TeamA"}, true},
      {"white space only", {"TeamA"}, {"x"}, " \t ", {"x"}, false},
      {"no voiceprint has a group", {"", " , "}, {"x"}, "TeamA", {"x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerGroups::resetForTests();
    fake->clearCalls();
    prefs = FakePreferences();
    roster(c.roster);
    if (!c.activeBefore.isEmpty()) {
      await(SpeakerGroups::setActive(core, &prefs, c.activeBefore));
      // The setup's own push and write must not count towards the case.
      fake->clearCalls();
      prefs.writes = 0;
    }
    await(SpeakerGroups::autoMatch(core, &prefs, c.title));
    EXPECT_EQ(SpeakerGroups::active(), c.activeAfter);
    EXPECT_EQ(prefs.writes, c.changes ? 1 : 0);
    EXPECT_EQ(fake->count(kSetGroups), c.changes ? 1 : 0);
    if (c.changes) {
      EXPECT_EQ(stored(), c.activeAfter);
    }
  }
}

TEST_F(SpeakerGroupsTest, AutoMatchSwallowsErrors) {
  fake->fail(kList, QStringLiteral("database is locked"));
  await(SpeakerGroups::autoMatch(core, &prefs, QStringLiteral("TeamA")));
  EXPECT_TRUE(SpeakerGroups::active().isEmpty());

  // Here the listing works and the write fails: as with setActive the memory has changed and the
  // push is skipped, but the error stays inside autoMatch.
  roster({"TeamA"});
  prefs.failWrites = true;
  await(SpeakerGroups::autoMatch(core, &prefs, QStringLiteral("TeamA")));
  EXPECT_EQ(SpeakerGroups::active(), QStringList{"TeamA"});
  EXPECT_EQ(fake->count(kSetGroups), 0);
}

TEST_F(SpeakerGroupsTest, BlankTitleDoesNotListVoiceprints) {
  await(SpeakerGroups::autoMatch(core, &prefs, QStringLiteral("   ")));
  EXPECT_TRUE(fake->calls().isEmpty());
}

}  // namespace
}  // namespace parlivo
