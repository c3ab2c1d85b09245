// The panel over the real core when the meeting cannot be saved: a damaged database file (the
// store cannot open, begin_session gives 0) and a store that is full (SQLite's page limit
// reached, as on a full disk: "database or disk is full"). The banner says so in Chinese, the
// log says it once, and the banner goes when lines are saved again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>

#include "core_client/core_client.h"
#include "core_client/native_core_binding.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "live/live_session_controller.h"
#include "panel/subtitle_panel_state.h"
#include "parlivo/log.h"
#include "test_support.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace parlivo::testing {
namespace {

const QString kUnavailable = QStringLiteral("会议记录没有保存：数据库无法打开");
const QString kFull = QStringLiteral("会议记录没有保存：磁盘已满");

// The live panel over the real core with the generic provider at a closed port: a start opens
// the stream, asks for the session, and is stopped there, before anything is captured.
class PanelStoreTest : public ::testing::Test {
 protected:
  void make() {
    core = std::make_shared<CoreClient>(NativeCoreBinding::open());
    LiveSessionDeps deps;
    deps.core = core;
    deps.platform = &platform;
    deps.clock = &clock;
    deps.loadConfig = [] {
      AsrConfig config;
      config.url = QStringLiteral("ws://127.0.0.1:9/v1/listen");
      return config;
    };
    deps.loadRawConfig = [] { return Json::object(); };
    deps.ensureToken = []() -> QCoro::Task<AsrTokenResult> { co_return AsrTokenResult{}; };
    deps.loadLlmConfig = [] { return LlmConfig{}; };
    deps.translate = [](LlmConfig, QString, QString) -> QCoro::Task<QString> { co_return QString(); };
    controller = std::make_unique<LiveSessionController>(std::move(deps));
    panel = std::make_unique<SubtitlePanelState>(controller.get(), clock);
  }
  ~PanelStoreTest() override {
    panel.reset();
    if (controller) controller->dispose();
    controller.reset();
    FakeClock::settle();
  }
  // One press of the primary button, stopped again once its start has asked for the session.
  void start() {
    bool asked = false;
    const QMetaObject::Connection watch =
        QObject::connect(controller.get(), &LiveSessionController::sessionChanged, [&] {
          asked = true;
          if (controller->streaming()) controller->primary();
        });
    controller->primary();
    const bool settled = waitUntil([&] { return asked && !controller->streaming(); });
    QObject::disconnect(watch);
    ASSERT_TRUE(settled);
  }

  TempHome home;
  FakeClock clock;
  FakePlatform platform;
  std::shared_ptr<CoreClient> core;
  std::unique_ptr<LiveSessionController> controller;
  std::unique_ptr<SubtitlePanelState> panel;
};

TEST_F(PanelStoreTest, ADamagedDatabaseIsShownAndLeftAsItIs) {
  ASSERT_TRUE(QDir().mkpath(home.dataDir()));
  const QString db = home.dataDir() + QStringLiteral("/orvelle.db");
  const QByteArray garbage = QByteArray("not a database, but someone's only copy ").repeated(200);
  {
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbage);
  }
  LogCapture log;
  make();
  EXPECT_EQ(panel->serviceError(), QString()) << "nothing is said before a session is asked for";
  start();
  ASSERT_TRUE(waitUntil([&] { return panel->serviceError() == kUnavailable; })) << panel->serviceError().toStdString();
  EXPECT_EQ(controller->sessionId(), 0);
  // Lines typed meanwhile go nowhere, and nothing more is logged for them.
  controller->transcript()->addManualNote(QStringLiteral("没有保存的笔记"));
  start();
  FakeClock::settle();
  EXPECT_EQ(panel->serviceError(), kUnavailable);
  EXPECT_EQ(log.lines().filter(QStringLiteral("not being saved")),
            QStringList{QStringLiteral("[session] the meeting is not being saved: the database cannot be opened")});
  {
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage) << "the damaged file is never overwritten";
  }

  // Moved out of the way, the next start opens a session and the banner goes.
  ASSERT_TRUE(QFile::rename(db, db + QStringLiteral(".damaged")));
  start();
  ASSERT_TRUE(waitUntil([&] { return panel->serviceError().isEmpty(); })) << panel->serviceError().toStdString();
  EXPECT_GT(*controller->sessionId(), 0);
}

// Every connection the core opens in this process may grow to this many pages only.
int limitPages(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_exec(db, "PRAGMA max_page_count=40", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

TEST_F(PanelStoreTest, AFullStoreIsShownUntilASaveSucceeds) {
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&limitPages)), SQLITE_OK);
  LogCapture log;
  make();
  start();
  ASSERT_TRUE(waitUntil([&] { return controller->sessionId().value_or(0) > 0; }));
  TranscriptController& transcript = *controller->transcript();
  const QString text = QStringLiteral("一段很长的笔记。").repeated(200);
  int notes = 0;
  while (panel->serviceError().isEmpty() && notes < 500) {
    transcript.addManualNote(text + QString::number(++notes));
    ASSERT_TRUE(waitUntil([&] { return transcript.storesInFlight() == 0; }));
  }
  EXPECT_EQ(panel->serviceError(), kFull);
  EXPECT_GT(notes, 1) << "the first notes fitted";
  for (int i = 0; i < 5; ++i) transcript.addManualNote(text + QStringLiteral("又一条"));
  ASSERT_TRUE(waitUntil([&] { return transcript.storesInFlight() == 0; }));
  EXPECT_EQ(panel->serviceError(), kFull);
  EXPECT_EQ(log.lines().filter(QStringLiteral("not being saved")),
            QStringList{QStringLiteral("[session] the meeting is not being saved: database or disk is full")});

  // A line that fits where it is (the first note again) is saved: the banner goes.
  transcript.persist(transcript.entries().front());
  ASSERT_TRUE(waitUntil([&] { return panel->serviceError().isEmpty(); })) << panel->serviceError().toStdString();
  sqlite3_reset_auto_extension();
}

}  // namespace
}  // namespace parlivo::testing
