// The panel over the real core when the meeting cannot be saved: a store that cannot be opened
// (a damaged database file, a folder in its place, a data folder that cannot be written), told
// from start-up and in the history where its list would be; a store that is full (SQLite's page
// limit reached, as on a full disk: "database or disk is full"); a log file removed during the
// meeting. The banner says so in Chinese, the log says it once, and the banner goes when lines
// are saved again.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core_client/core_client.h"
#include "core_client/native_core_binding.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "history/history_panel_state.h"
#include "live/live_session_controller.h"
#include "panel/subtitle_panel_state.h"
#include "parlivo/log.h"
#include "test_support.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace parlivo::testing {
namespace {

const QString kUnavailable = QStringLiteral("会议记录没有保存：数据库无法打开");
const QString kFull = QStringLiteral("会议记录没有保存：磁盘已满");
const QString kFileLost = QStringLiteral("会议记录没有保存：数据库文件被移走或替换了，请重启 Parlivo");

// Takes from this thread, and from the threads it starts from now on (the core's workers), root's
// right to pass over file modes, so that a folder without write permission stops the store as it
// stops any user; gives it back at the end. Without root there is nothing to take.
class WithoutRootsFileRights {
 public:
  WithoutRootsFileRights() { change(false); }
  ~WithoutRootsFileRights() { change(true); }
  WithoutRootsFileRights(const WithoutRootsFileRights&) = delete;
  WithoutRootsFileRights& operator=(const WithoutRootsFileRights&) = delete;

 private:
  static void change(bool on) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &head, data) != 0) return;
    const quint32 bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective = on ? data[0].effective | (data[0].permitted & bits) : data[0].effective & ~bits;
    ::syscall(SYS_capset, &head, data);
  }
};

// Everything under a folder: each entry's path and, for files, their bytes.
QMap<QString, QByteArray> contentsOf(const QString& dir) {
  QMap<QString, QByteArray> out;
  const QFileInfo info(dir);
  if (info.isFile()) {
    QFile f(dir);
    if (f.open(QIODevice::ReadOnly)) out[dir] = f.readAll();
    return out;
  }
  for (const QFileInfo& e : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    out[e.filePath()] = e.isDir() ? QByteArray("<folder>") : QByteArray();
    out.insert(contentsOf(e.filePath()));
  }
  return out;
}

// The live panel over the real core with the generic provider at a closed port: a start opens
// the stream, asks for the session, and is stopped there, before anything is captured.
class PanelStoreTest : public ::testing::Test {
 protected:
  void make() {
    if (!core) core = std::make_shared<CoreClient>(NativeCoreBinding::open());  // once per process
    LiveSessionDeps deps;
    deps.core = core;
    deps.platform = &platform;
    deps.clock = &clock;
    deps.loadConfig = [] {
      AsrConfig config;
      config.startAs<GenericStartConfig>()->url = QStringLiteral("ws://127.0.0.1:9/v1/listen");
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

// From start-up, before any meeting: the banner, and in the history the line where the list of
// meetings would be; what is on disk stays as it was.
TEST_F(PanelStoreTest, AStoreThatCannotBeOpenedIsShownFromStartUpAndInTheHistory) {
  const WithoutRootsFileRights asAnyUser;  // before the core starts its workers
  const QString data = home.dataDir();
  const QString db = data + QStringLiteral("/orvelle.db");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a damaged database",
       [&] {
         QFile f(db);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray("not a database, but someone's only copy ").repeated(200));
       }},
      {"a database that is a folder",
       [&] {
         ASSERT_TRUE(QDir().mkpath(db));
         QFile f(db + QStringLiteral("/notes.txt"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("kept");
       }},
      {"a data folder that cannot be written, with a database copied alone into it",
       [&] {
         // A stored meeting, its log written back, copied without its "-wal" and "-shm".
         const QString elsewhere = home.path() + QStringLiteral("/elsewhere.db");
         sqlite3* raw = nullptr;
         ASSERT_EQ(sqlite3_open(elsewhere.toUtf8().constData(), &raw), SQLITE_OK);
         sqlite3_exec(raw,
                      "PRAGMA journal_mode=WAL; CREATE TABLE sessions(id INTEGER PRIMARY KEY, title TEXT);"
                      " INSERT INTO sessions(title) VALUES ('周会'); PRAGMA wal_checkpoint(TRUNCATE);",
                      nullptr, nullptr, nullptr);
         sqlite3_close(raw);
         ASSERT_TRUE(QFile::copy(elsewhere, db));
         ASSERT_TRUE(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(data).removeRecursively() || !QFileInfo::exists(data));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_NO_FATAL_FAILURE(c.make());
    const QMap<QString, QByteArray> before = contentsOf(data);

    make();
    controller->startUp();  // as the panel's first display does
    ASSERT_TRUE(waitUntil([&] { return panel->serviceError() == kUnavailable; }))
        << panel->serviceError().toStdString();
    EXPECT_EQ(controller->phase(), Phase::Idle);

    HistoryServices services;
    services.core = core;
    services.platform = &platform;
    services.clock = &clock;
    HistoryPanelState history(services);
    await(history._loadSessions());
    EXPECT_TRUE(history.sessionList().isEmpty());
    EXPECT_TRUE(history.storeUnavailable());

    EXPECT_EQ(contentsOf(data), before) << "what is on disk is never changed";
    panel.reset();
    controller->dispose();
    controller.reset();
    FakeClock::settle();
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // A history that is only empty says so, and no banner comes.
  ASSERT_TRUE(QDir(data).removeRecursively());
  make();
  controller->startUp();
  HistoryServices services;
  services.core = core;
  services.platform = &platform;
  services.clock = &clock;
  HistoryPanelState history(services);
  await(history._loadSessions());
  EXPECT_FALSE(history.storeUnavailable());
  FakeClock::settle();
  EXPECT_EQ(panel->serviceError(), QString());
}

// The log file removed while a meeting runs: the next line is not saved, and the banner says so.
TEST_F(PanelStoreTest, ALogFileRemovedDuringTheMeetingIsShownAtTheNextLine) {
  LogCapture log;
  make();
  start();
  ASSERT_TRUE(waitUntil([&] { return controller->sessionId().value_or(0) > 0; }));
  TranscriptController& transcript = *controller->transcript();
  transcript.addManualNote(QStringLiteral("保存了的笔记"));
  ASSERT_TRUE(waitUntil([&] { return transcript.storesInFlight() == 0; }));
  EXPECT_EQ(panel->serviceError(), QString());

  ASSERT_TRUE(QFile::remove(home.dataDir() + QStringLiteral("/orvelle.db-wal")));
  transcript.addManualNote(QStringLiteral("没有保存的笔记"));
  ASSERT_TRUE(waitUntil([&] { return transcript.storesInFlight() == 0; }));
  EXPECT_EQ(panel->serviceError(), kFileLost);
  EXPECT_EQ(log.lines().filter(QStringLiteral("not being saved")),
            QStringList{QStringLiteral("[session] the meeting is not being saved: the database's log file was removed "
                                       "or replaced while it was open: ") +
                        home.dataDir() + QStringLiteral("/orvelle.db-wal")});
}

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
