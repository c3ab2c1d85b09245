// Whether the meeting is being saved, as the transcript's saves and the panel's session tell it:
// the banner's text, its clearing, and one log line per kind of trouble.
#include <gtest/gtest.h>

#include "asr/asr_provider_table.h"
#include "parlivo/log.h"
#include "transcript_fixture.h"

namespace parlivo::testing {
namespace {

using StoreHealthTest = TranscriptTest;

TEST_F(StoreHealthTest, SavesThatFailShowWhyUntilASaveSucceeds) {
  LogCapture log;
  StoreHealth& health = *tc.storeHealth();
  int changes = 0;
  QObject::connect(&health, &StoreHealth::changed, [&] { ++changes; });

  struct Step {
    const char* what;
    std::optional<QString> failure;  // the core's report of the next save; none: it succeeds
    QString banner;
  };
  const Step steps[] = {
      {"a save", std::nullopt, ""},
      {"a full disk", QStringLiteral("database or disk is full"), "会议记录没有保存：磁盘已满"},
      {"still full", QStringLiteral("database or disk is full"), "会议记录没有保存：磁盘已满"},
      {"room again", std::nullopt, ""},
      {"a read-only database", QStringLiteral("attempt to write a readonly database"),
       "会议记录没有保存：写入数据库失败"},
      {"full once more", QStringLiteral("database or disk is full\n\nCaused by:\n    x"), "会议记录没有保存：磁盘已满"},
      {"saved", std::nullopt, ""},
      {"the log file removed",
       QStringLiteral("the database's log file was removed or replaced while it was open: /d/orvelle.db-wal"),
       "会议记录没有保存：数据库文件被移走或替换了，请重启 Parlivo"},
      {"saved after all", std::nullopt, ""},
  };
  int n = 0;
  for (const auto& s : steps) {
    if (s.failure) {
      binding->failOnce(kSave, *s.failure);
    }
    tc.addManualNote(QStringLiteral("笔记 %1").arg(++n));
    FakeClock::settle();
    EXPECT_EQ(health.bannerText(), s.banner) << s.what;
  }
  EXPECT_EQ(changes, 7);
  // Once per kind, however often it happens.
  EXPECT_EQ(log.lines(),
            (QStringList{QStringLiteral("[session] the meeting is not being saved: database or disk is full"),
                         QStringLiteral("[session] the meeting is not being saved: "
                                        "attempt to write a readonly database"),
                         QStringLiteral("[session] the meeting is not being saved: the database's log file was "
                                        "removed or replaced while it was open: /d/orvelle.db-wal")}));
}

TEST_F(StoreHealthTest, AStoreThatCannotOpenASessionStaysShownUntilOneOpens) {
  LogCapture log;
  StoreHealth& health = *tc.storeHealth();
  health.sessionOpened(0);
  EXPECT_EQ(health.bannerText(), QStringLiteral("会议记录没有保存：数据库无法打开"));
  // Saves into session 0 "succeed" without a store, and failures say nothing new.
  tc.setSessionId(0);
  tc.addManualNote(QStringLiteral("没有保存的笔记"));
  FakeClock::settle();
  binding->failOnce(kSave, QStringLiteral("database or disk is full"));
  tc.addManualNote(QStringLiteral("也没有"));
  FakeClock::settle();
  EXPECT_EQ(health.problem(), StoreHealth::Problem::Unavailable);
  health.sessionOpened(3);
  EXPECT_EQ(health.bannerText(), QString());
  health.sessionOpened(0);
  EXPECT_EQ(health.problem(), StoreHealth::Problem::Unavailable);
  // The start-up's question, before any session: the same banner, cleared once the store opens.
  health.sessionOpened(3);
  health.storeChecked(false);
  EXPECT_EQ(health.bannerText(), QStringLiteral("会议记录没有保存：数据库无法打开"));
  health.storeChecked(true);
  EXPECT_EQ(health.problem(), StoreHealth::Problem::None);
  EXPECT_EQ(log.lines(),
            QStringList{QStringLiteral("[session] the meeting is not being saved: the database cannot be opened")});
}

TEST_F(StoreHealthTest, AFailedDeleteIsNoFailedSave) {
  tc.addManualNote(QStringLiteral("要删的笔记"));
  FakeClock::settle();
  binding->failOnce(kDelete, QStringLiteral("database or disk is full"));
  tc.removeEntries({tc.entries().back()});
  FakeClock::settle();
  EXPECT_EQ(tc.storeHealth()->problem(), StoreHealth::Problem::None);
}

TEST(StoreHealthLifetime, SavesFinishingAfterTheTranscriptWentTellNobody) {
  auto binding = std::make_shared<FakeCoreBinding>();
  CoreClient core{binding};
  FakeClock clock;
  FakePreferences prefs;
  binding->hold(kSave);
  binding->fail(kSave, QStringLiteral("database or disk is full"));
  {
    TranscriptController tc{core, clock, prefs, makeAsrEventReaders()};
    tc.setSessionId(1);
    tc.addManualNote(QStringLiteral("在途"));
    FakeClock::settle();
  }
  binding->release(kSave);
  FakeClock::settle();  // the failure arrives with no one to tell: no crash
}

}  // namespace
}  // namespace parlivo::testing
