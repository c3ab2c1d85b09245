// The history panel's state against a scripted core: storage failures end the spinner with a
// toast, a superseded opening or search does not overwrite the newer one, failing renames and
// deletions change nothing, and nothing runs on after the panel is gone.
#include <gtest/gtest.h>

#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "history/history_panel_state.h"
#include "test_support.h"

namespace parlivo::testing {
namespace {

using namespace std::chrono_literals;

// One entry of a list_sessions reply. Its endedAt is null, so these tests cover sessions with no
// recorded end.
json session(qint64 id, const char* title) {
  return {{"id", id}, {"title", title}, {"startedAt", 0}, {"endedAt", nullptr}, {"count", 1}};
}
// One transcript row as the core sends it. The speaker members are null and the translation is
// empty, so only the source, time and text tell rows apart.
json line(const char* source, int index, int timeMs, const char* original) {
  return {{"source", source},  {"sentenceIndex", index}, {"timeMs", timeMs},       {"original", original},
          {"translation", ""}, {"speakerId", nullptr},   {"speakerName", nullptr}, {"localLabel", nullptr}};
}
json hit(qint64 sessionId, const char* original) {
  return {{"sessionId", sessionId}, {"title", "t"},   {"startedAt", 0},      {"source", "others"},
          {"speakerName", nullptr}, {"timeMs", 1000}, {"original", original}};
}

// The test bodies hold the panel state as a local, so it is destroyed before this fixture. That
// order matters because the state is handed raw pointers to platform_ and clock_ and a toast
// callback that captures the fixture.
class HistoryStateTest : public ::testing::Test {
 protected:
  HistoryStateTest() {
    binding_ = std::make_shared<FakeCoreBinding>();
    core_ = std::make_shared<CoreClient>(binding_);
    // Default replies for the calls a test does not care about. A test that needs another outcome
    // scripts the same call name again before it acts.
    binding_->reply("api::storage::list_sessions", json::array({session(1, "一"), session(2, "二")}));
    binding_->reply("api::storage::list_segments", json::array());
  }

  std::unique_ptr<HistoryPanelState> make() {
    HistoryServices s;
    s.core = core_;
    s.platform = &platform_;
    s.clock = &clock_;
    // Toasts are recorded with their outcome in front, so a single string comparison checks both
    // the message and whether it was reported as a success.
    s.toast = [this](const QString& m, bool ok) { toasts_ << (ok ? "ok:" : "fail:") + m; };
    return std::make_unique<HistoryPanelState>(std::move(s));
  }
  static SessionInfo info(qint64 id, const QString& title) {
    SessionInfo s;
    s.id = id;
    s.title = title;
    return s;
  }

  std::shared_ptr<FakeCoreBinding> binding_;
  std::shared_ptr<CoreClient> core_;
  FakePlatform platform_;
  FakeClock clock_;
  QStringList toasts_;
};

TEST_F(HistoryStateTest, AFailingListEndsTheSpinnerWithTheFailureShown) {
  // The error text has a cause chain after a blank line. The toast expected below carries only the
  // first line, "database is locked".
  binding_->fail("api::storage::list_sessions", "database is locked\n\nCaused by:\n    busy");
  auto state = make();
  EXPECT_TRUE(state->loading()) << "the first display starts loading";
  await(state->_loadSessions());
  EXPECT_FALSE(state->loading());
  EXPECT_TRUE(state->sessionList().isEmpty());
  EXPECT_EQ(toasts_, QStringList{"fail:读取历史记录失败：database is locked"});
}

TEST_F(HistoryStateTest, AFailingSessionEndsTheSpinnerWithTheFailureShown) {
  binding_->fail("api::storage::session_transcripts", "disk I/O error");
  auto state = make();
  await(state->_openSession(info(1, "一")));
  // The failed read does not undo the opening: the session stays open with no rows, and the toast
  // explains why.
  EXPECT_TRUE(state->sessionOpen());
  EXPECT_FALSE(state->loading());
  EXPECT_TRUE(state->rows().isEmpty());
  EXPECT_EQ(toasts_, QStringList{"fail:读取历史记录失败：disk I/O error"});
}

TEST_F(HistoryStateTest, ALaterOpeningWins) {
  // The reply depends on the requested id, so the text of the row that ends up on screen reveals
  // which opening supplied it.
  binding_->handle("api::storage::session_transcripts", [](const json& args) {
    const qint64 id = args[0].get<qint64>();
    return FakeReply::value_(json::array({line("others", 1000, 500, id == 1 ? "第一场" : "第二场")}));
  });
  // Holding the replies keeps the first opening unfinished while the second starts. Without it the
  // first could complete early and the two would never overlap.
  binding_->hold("api::storage::session_transcripts");
  auto state = make();
  auto first = state->_openSession(info(1, "一"));
  auto second = state->_openSession(info(2, "二"));
  binding_->release("api::storage::session_transcripts");
  await(std::move(second));
  // The superseded opening must also run to its end before the checks, otherwise rows it wrote
  // late would go unnoticed.
  await(std::move(first));
  EXPECT_EQ(state->openTitle(), "二");
  ASSERT_EQ(state->rows().size(), 1);
  EXPECT_EQ(state->rows()[0].original, "第二场") << "the first opening's rows are dropped";
  EXPECT_FALSE(state->loading());
}

TEST_F(HistoryStateTest, OnlyTheLatestSearchShowsItsHits) {
  // The hit echoes the query as its text, so the list shows which search filled it.
  binding_->handle("api::storage::search_transcript", [](const json& args) {
    return FakeReply::value_(json::array({hit(1, args[0].get<std::string>().c_str())}));
  });
  binding_->hold("api::storage::search_transcript");
  auto state = make();
  state->_onSearch("旧");
  // Passing the full debounce here sends the first search. With a shorter step the second text
  // would merely replace the first, and only one request would go out.
  clock_.advance(300ms);
  state->_onSearch("新");
  clock_.advance(300ms);
  EXPECT_EQ(binding_->argsOf("api::storage::search_transcript"),
            (QList<json>{json::array({"旧", 200}), json::array({"新", 200})}));
  binding_->release("api::storage::search_transcript");
  ASSERT_TRUE(waitUntil([&] { return !state->searching(); }));
  // The wait above ends once the state is no longer searching. Settling gives remaining queued
  // work a chance to run, so a late answer to the first search would show up in the checks below.
  FakeClock::settle();
  ASSERT_EQ(state->hitList().size(), 1);
  EXPECT_EQ(state->hitList()[0].original, "新");

  // A failing search shows as no hits.
  binding_->fail("api::storage::search_transcript", "boom");
  // The list still holds the hit for the previous text at this point, so the empty list expected
  // afterwards also proves that old hits do not survive a failed search.
  state->_onSearch("再");
  clock_.advance(300ms);
  ASSERT_TRUE(waitUntil([&] { return !state->searching(); }));
  EXPECT_TRUE(state->hitList().isEmpty());
}

TEST_F(HistoryStateTest, RenameAndDeleteWithoutAnAnswerChangeNothing) {
  auto state = make();
  await(state->_loadSessions());
  // Loading the list made core calls of its own. They are cleared so that the empty call list
  // below speaks for the rename and the deletion alone.
  binding_->clearCalls();
  // Without a screen to show the prompt on, there is no answer: nothing is called.
  await(state->_rename(info(1, "一")));
  await(state->_deleteSession(info(1, "一")));
  EXPECT_TRUE(binding_->calls().isEmpty());
  EXPECT_FALSE(state->hasNotice());
}

TEST_F(HistoryStateTest, NothingRunsOnAfterThePanelIsGone) {
  binding_->hold("api::storage::session_transcripts");
  auto state = make();
  auto opening = state->_openSession(info(1, "一"));
  // The state is destroyed while its transcript request is still held. The pending opening must
  // cope with that when the reply arrives: it has to finish, or the await below would not return,
  // and it must not raise a toast.
  state.reset();
  binding_->release("api::storage::session_transcripts");
  await(std::move(opening));
  EXPECT_TRUE(toasts_.isEmpty());
}

}  // namespace
}  // namespace parlivo::testing
