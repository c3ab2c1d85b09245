// The restore of the newest session with lines at launch, through the real core's store.
#include <gtest/gtest.h>

#include "bridge/native_core_binding.h"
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
  await(realCore->saveTranscript(older, SpeakerTag::Others, 1000, 1200, "较早会议的一句话", "", std::nullopt,
                                 std::nullopt, std::nullopt));
  const qint64 newer = await(realCore->beginSession("较新的会议"));
  await(realCore->saveTranscript(newer, SpeakerTag::Others, 1000, 800, "要删掉的话", "", std::nullopt, std::nullopt,
                                 std::nullopt));
  await(realCore->deleteTranscript(newer, SpeakerTag::Others, 1000));

  core = realCore;
  make();
  ASSERT_TRUE(waitUntil([&] { return c().hasSession(); }));
  EXPECT_EQ(c().sessionId(), older);
  EXPECT_EQ(c().sessionTitle(), QStringLiteral("较早的会议"));
  EXPECT_EQ(c().transcript()->sessionId(), older);
  ASSERT_EQ(c().transcript()->entries().size(), 1u);
  EXPECT_TRUE(c().transcript()->entries()[0]->fromHistory);
}

}  // namespace
}  // namespace parlivo::testing
