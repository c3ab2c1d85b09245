// Deleting, in the history, the session that the live panel holds, through the real core and
// store: a private PulseAudio daemon, a loopback Qwen service, the panel's own history wiring.
// The panel lets go of the session the way a new session starts, whether it was recording or
// stopped; nothing is stored under the deleted id afterwards, its screenshots are gone, and the
// next start begins a new session.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "async/clock.h"
#include "history/history_panel_state.h"
#include "live_road_fixture.h"
#include "panel/subtitle_panel_state.h"
#include "screenshots/screenshot_files.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace parlivo::testing {
namespace {

// The database file the core has open in this process.
std::string openDatabase() {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && target.filename() == "orvelle.db" && std::filesystem::exists(target)) return target.string();
  }
  return {};
}

// Lines stored under a session that no session row holds.
int orphanLines() {
  const std::string path = openDatabase();
  EXPECT_FALSE(path.empty()) << "the core's database is not open";
  if (path.empty()) return -1;
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select count(*) from transcript where session_id not in (select id from sessions)", -1,
                           &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return count;
}

class LiveDeleteTest : public LiveRoadFixture {
 protected:
  std::optional<SessionInfo> listed(qint64 id) {
    for (const SessionInfo& s : await(core_->listSessions(200)))
      if (s.id == id) return s;
    return std::nullopt;
  }
};

TEST_F(LiveDeleteTest, DeletingTheLiveSessionEndsItThereInEitherState) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "deleted while recording" : "deleted after a stop");
    QwenMock qwen(std::string("delete-key"));
    ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("delete-key"));
    ScopedEnvVar url("DASHSCOPE_WS_URL", QByteArray::fromStdString(qwen.url()));
    Child meeting = pa_.play_samples("meeting", leadInThenTone(0.5, 20, 440, 0.3), 16000);
    LiveSessionController& c = make();
    auto shownPanel = std::make_unique<SubtitlePanelState>(&c, systemClock());
    SubtitlePanelState& panel = *shownPanel;

    c.primary();
    ASSERT_TRUE(waitUntil([&] { return c.phase() == Phase::Transcribing; }, std::chrono::seconds(15)));
    ASSERT_TRUE(qwen.server().wait_for([&] { return qwen.server().connection_count() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !qwen.audio(0).empty(); }, std::chrono::seconds(10)));
    const qint64 deleted = *c.sessionId();
    const QString title = *c.sessionTitle();
    EXPECT_EQ(panel.windowTitle(), title);

    qwen.send_result(0, "第一句话。", true);
    ASSERT_TRUE(waitUntil([&] { return c.transcript()->entries().size() == 1; }));
    // A screenshot of the meeting, as the AI bar adds one.
    const std::optional<QString> shot = newScreenshotPath(deleted, systemClock().nowEpochMs());
    ASSERT_TRUE(shot);
    {
      QFile file(*shot);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("png");
    }
    c.transcript()->addScreenshot(*shot, QStringLiteral("屏幕上的字"), 900);
    qwen.send_result(0, "第二句话。", true);
    ASSERT_TRUE(waitUntil([&] { return c.transcript()->entries().size() == 3; }));
    if (!running) {
      c.primary();
      ASSERT_EQ(c.phase(), Phase::Idle);
    } else {
      // Its store write may still be on its way.
      ASSERT_TRUE(waitUntil([&] { return storedRows(deleted).size() >= 1; }));
    }
    const std::optional<SessionInfo> session = listed(deleted);
    ASSERT_TRUE(session);

    // The history's confirmed deletion, with the panel's own wiring.
    {
      HistoryPanelState history(panel.historyServices());
      await(history._deleteConfirmed(*session));
      EXPECT_EQ(history.notice(), QStringLiteral("已删除"));
    }

    EXPECT_EQ(c.phase(), Phase::Idle);
    EXPECT_FALSE(c.streaming());
    EXPECT_FALSE(c.hasSession());
    EXPECT_FALSE(c.sessionTitle());
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Parlivo"));
    EXPECT_TRUE(c.transcript()->entries().empty());
    EXPECT_FALSE(c.transcript()->sessionId());
    EXPECT_FALSE(listed(deleted));
    EXPECT_TRUE(storedRows(deleted).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(*shot));
    EXPECT_FALSE(QFileInfo::exists(sessionScreenshotFolder(deleted)));
    // The recording ended as "停止" ends it: the service's task and the capture.
    ASSERT_TRUE(qwen.server().wait_for([&] { return qwen.server().records().at(0).ended; }));
    ASSERT_TRUE(waitUntil([&] { return !captureRunning(); }, std::chrono::seconds(10)));

    // A line the service still sends is neither shown nor stored; nothing lies under a
    // session that is not there.
    qwen.send_result(0, "删除之后才到的话。", true);
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(c.transcript()->entries().empty());
    EXPECT_EQ(orphanLines(), 0);

    // The next start asks the store for a new session and writes into it.
    c.primary();
    ASSERT_TRUE(waitUntil([&] { return c.phase() == Phase::Transcribing; }, std::chrono::seconds(15)));
    ASSERT_TRUE(c.hasSession());
    const qint64 next = *c.sessionId();
    EXPECT_NE(next, deleted);
    EXPECT_NE(next, 0);
    EXPECT_TRUE(c.sessionTitle()->startsWith(QStringLiteral("会议 ")));
    ASSERT_TRUE(qwen.server().wait_for([&] { return qwen.server().connection_count() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !qwen.audio(1).empty(); }, std::chrono::seconds(10)));
    qwen.send_result(1, "新会议的话。", true);
    ASSERT_TRUE(waitUntil([&] { return storedRows(next).size() == 1; }));
    EXPECT_EQ(storedRows(next)[0].original, QStringLiteral("新会议的话。"));
    EXPECT_TRUE(storedRows(deleted).isEmpty());
    c.primary();
    ASSERT_TRUE(waitUntil([&] { return !captureRunning(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return c.transcript()->storesInFlight() == 0; }));
    EXPECT_EQ(orphanLines(), 0);

    shownPanel.reset();
    c.dispose();
    controller_.reset();
  }
}

}  // namespace
}  // namespace parlivo::testing
