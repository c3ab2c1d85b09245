// The hot-word store over in-memory preferences.
#include "hotwords/hotword_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "fake_platform.h"
#include "prefs/preferences_error.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

// The members are built in the order they are declared: the store needs the preferences, and the
// spy needs the store. Changing that order would hand a constructor an object that does not exist
// yet.
class HotwordStoreTest : public ::testing::Test {
 protected:
  QString stored() const { return prefs_.values.value("ov-hotwords").toString(); }
  // Puts the text straight into the fake's values, so it does not count in `prefs_.writes` and the
  // tests can expect 0 writes after a load.
  void store(const char* json) { prefs_.values.insert("ov-hotwords", QString::fromUtf8(json)); }

  FakePreferences prefs_;
  HotwordStore store_{prefs_};
  QSignalSpy changed_{&store_, &HotwordStore::changed};
};

TEST_F(HotwordStoreTest, AddTrimsRefusesDuplicatesAndSaves) {
  EXPECT_TRUE(await(store_.add("  Parlivo ")));
  EXPECT_FALSE(await(store_.add("Parlivo")));
  EXPECT_TRUE(await(store_.add("parlivo")));  // another letter case is another word
  EXPECT_FALSE(await(store_.add(" \t ")));
  EXPECT_EQ(store_.words(), (QList<Hotword>{{"Parlivo", 2}, {"parlivo", 2}}));
  EXPECT_EQ(stored(), R"([{"word":"Parlivo","weight":2},{"word":"parlivo","weight":2}])");
  // Two of the four adds were refused, and a refused add neither writes nor signals.
  EXPECT_EQ(prefs_.writes, 2);
  EXPECT_EQ(changed_.count(), 2);
}

TEST_F(HotwordStoreTest, LoadKeepsStoredWeightsAndDuplicates) {
  store(
      R"([{"word":" 张三 ","weight":9},{"word":"A","weight":-10.7},{"word":"A"},{"word":"","weight":1},{"weight":3}])");
  await(store_.load());
  // Words are trimmed, and -10.7 is cut towards zero to -10. A missing weight becomes 2, and items
  // with an empty or missing word are dropped. The second "A" stays, although add() would refuse
  // it.
  EXPECT_EQ(store_.words(), (QList<Hotword>{{"张三", 9}, {"A", -10}, {"A", 2}}));
  EXPECT_EQ(changed_.count(), 1);
  EXPECT_EQ(prefs_.writes, 0);
}

TEST_F(HotwordStoreTest, AMalformedItemIsSkippedAndTheWordsAfterItSurviveASave) {
  store(R"([{"word":"first","weight":1},5,"text",{"word":"bad","weight":"heavy"},{"word":"last","weight":4}])");
  await(store_.load());
  // A weight of the wrong type drops the whole item, unlike a missing weight, which gets the
  // default.
  EXPECT_EQ(store_.words(), (QList<Hotword>{{"first", 1}, {"last", 4}}));
  EXPECT_EQ(changed_.count(), 1);
  EXPECT_TRUE(await(store_.add("new")));
  // A save writes the whole list from memory, so the skipped items are gone from the stored text.
  EXPECT_EQ(stored(), R"([{"word":"first","weight":1},{"word":"last","weight":4},{"word":"new","weight":2}])");
}

TEST_F(HotwordStoreTest, AStoredValueThatIsNotAListChangesNothing) {
  ASSERT_TRUE(await(store_.add("kept")));
  // Forgets the signal of the add, so the count at the end covers the loads alone.
  changed_.clear();
  for (const char* text : {"{\"word\":\"x\"}", "not json", "42"}) {
    store(text);
    await(store_.load());
    EXPECT_EQ(store_.words(), (QList<Hotword>{{"kept", 2}})) << text;
  }
  prefs_.values.remove("ov-hotwords");
  await(store_.load());
  EXPECT_EQ(store_.count(), 1);
  EXPECT_EQ(changed_.count(), 0);
}

TEST_F(HotwordStoreTest, RemoveAt) {
  store(R"([{"word":"a","weight":1},{"word":"b","weight":2},{"word":"c","weight":3}])");
  await(store_.load());
  changed_.clear();
  // Valid indexes are 0 to 2 here, so -1 and 3 lie just outside either end.
  await(store_.removeAt(-1));
  await(store_.removeAt(3));
  EXPECT_EQ(prefs_.writes, 0);
  EXPECT_EQ(changed_.count(), 0);
  await(store_.removeAt(1));
  EXPECT_EQ(store_.words(), (QList<Hotword>{{"a", 1}, {"c", 3}}));
  EXPECT_EQ(stored(), R"([{"word":"a","weight":1},{"word":"c","weight":3}])");
  EXPECT_EQ(changed_.count(), 1);
}

TEST_F(HotwordStoreTest, AFailedWriteReachesTheCallerAfterTheChange) {
  prefs_.failWrites = true;
  EXPECT_THROW(await(store_.add("word")), PreferencesWriteError);
  // The list changes and signals before the write, and a failed write does not undo it. The
  // removal below relies on the word still being at index 0.
  EXPECT_EQ(store_.count(), 1);
  EXPECT_EQ(changed_.count(), 1);
  EXPECT_THROW(await(store_.removeAt(0)), PreferencesWriteError);
  EXPECT_EQ(store_.count(), 0);
}

}  // namespace
