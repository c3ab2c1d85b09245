// The core client against the real core library through the bridge.
#include <gtest/gtest.h>

#include "bridge/core_client.h"
#include "bridge/native_core_binding.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

TEST(CoreClientTest, StoresASessionAndReadsItBack) {
  TempHome home;
  CoreClient core(NativeCoreBinding::open());
  await(core.initApp());
  const qint64 id = await(core.beginSession("会议 03-14 09:30"));
  // Saving below relies on a real row id, so the test stops here if the session was not stored.
  ASSERT_GT(id, 0);
  await(core.saveTranscript(id, SpeakerTag::Others, 1, 1500, "你好", "hello", QString("spk-1"), std::nullopt,
                            std::nullopt));
  const auto rows = await(core.sessionTranscripts(id));
  // An assertion that ends the test, because the lines below index rows[0], which an empty result
  // would not have.
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].source, SpeakerTag::Others);
  EXPECT_EQ(rows[0].original, "你好");
  EXPECT_EQ(rows[0].speakerId, QString("spk-1"));
  EXPECT_FALSE(rows[0].speakerName.has_value());
  const auto sessions = await(core.listSessions(10));
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_EQ(sessions[0].title, "会议 03-14 09:30");
  // The session's count comes back as 1 because exactly one transcript was saved under it.
  EXPECT_EQ(sessions[0].count, 1);
}
