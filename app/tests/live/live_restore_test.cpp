// The restore of the newest session with lines at launch, through the real core's store.
#include <gtest/gtest.h>

#include "core_client/native_core_binding.h"
#include "feed/turn_grouping.h"
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

using LiveRestoreTest = LiveFixture;

TEST_F(LiveRestoreTest, TheNewestSessionWithLinesIsRestoredAtLaunch) {
  // Through the real core's session store.
  auto native = NativeCoreBinding::open();
  auto realCore = std::make_shared<CoreClient>(native);
  await(realCore->initApp());
  const qint64 older = await(realCore->beginSession("较早的会议"));
  await(realCore->saveTranscript(older, HistoryRow{SpeakerTag::Others, 1000, 1200, "较早会议的一句话", "", std::nullopt,
                                                   std::nullopt, std::nullopt}));
  const qint64 newer = await(realCore->beginSession("较新的会议"));
  await(realCore->saveTranscript(
      newer, HistoryRow{SpeakerTag::Others, 1000, 800, "要删掉的话", "", std::nullopt, std::nullopt, std::nullopt}));
  await(realCore->deleteTranscript(newer, SpeakerTag::Others, 1000));

  core = realCore;
  make();
  ASSERT_TRUE(waitUntil([&] { return c().hasSession(); }));
  EXPECT_EQ(c().sessionId(), older);
  EXPECT_EQ(c().sessionTitle(), QStringLiteral("较早的会议"));
  EXPECT_EQ(c().transcript()->sessionId(), older);
  ASSERT_EQ(c().transcript()->entries().size(), 1u);
  const TranscriptEntry& restored = *c().transcript()->entries()[0];
  EXPECT_TRUE(restored.fromHistory);
  // Its card shows the time of day it was said: the session's start plus its time.
  qint64 startedAt = 0;
  for (const SessionInfo& s : await(realCore->listSessions(10)))
    if (s.id == older) startedAt = s.startedAt;
  ASSERT_GT(startedAt, 0);
  EXPECT_EQ(restored.createdAt, startedAt + 1200);
  EXPECT_EQ(feed::timeText(restored),
            QDateTime::fromMSecsSinceEpoch(startedAt + 1200).toLocalTime().toString(QStringLiteral("HH:mm")));
}

}  // namespace
}  // namespace parlivo::testing
