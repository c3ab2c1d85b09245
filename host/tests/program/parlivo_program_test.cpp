// The parlivo program on a bare X server: its window, also on small and scaled screens, a close
// and Ctrl+Q with and without a tray host (trayer), a tray host that starts after the program, a
// second launch, SIGTERM (also while the GUI thread is held in a read), the database file after
// the end, a configuration file far too wide for it, and a failing interface start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <memory>
#include <vector>

#include "test_support.h"
#include "x_client.h"
#include "xvfb_server.h"

namespace parlivo::host {
namespace {

using parlivo::testing::TempHome;
using parlivo::testing::waitUntil;
using testing::XClient;

// One run of the program, with its standard error collected.
class Program {
 public:
  explicit Program(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    process_.setProcessEnvironment(env);
    process_.setProgram(QStringLiteral(PARLIVO_PROGRAM));
    QObject::connect(&process_, &QProcess::readyReadStandardError,
                     [this] { errors_ += process_.readAllStandardError(); });
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }

  void start() {
    process_.start();
    ASSERT_TRUE(process_.waitForStarted());
  }
  uint32_t pid() const { return static_cast<uint32_t>(process_.processId()); }
  bool running() const { return process_.state() == QProcess::Running; }
  bool ended(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeout);
  }
  int exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
  void signal(int sig) const { ::kill(static_cast<pid_t>(process_.processId()), sig); }
  QString errors() const { return QString::fromUtf8(errors_); }

 private:
  QProcess process_;
  QByteArray errors_;
};

// A tray host (trayer) on the display, ended with the object.
class TrayHost {
 public:
  TrayHost() {
    process_.setProgram(QStringLiteral("trayer"));
    process_.setArguments({"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                           "--heighttype", "pixel", "--height", "24"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    process_.waitForStarted();
  }
  ~TrayHost() {
    process_.terminate();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished();
  }
  // The manager selection has an owner.
  bool running(const XClient& x) const {
    const xcb_atom_t selection = x.atom("_NET_SYSTEM_TRAY_S0");
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(x.connection(), xcb_get_selection_owner(x.connection(), selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
  }

 private:
  QProcess process_;
};

class ParlivoProgramTest : public ::testing::Test {
 protected:
  // The program's windows that a tray host has embedded (its status item).
  std::vector<xcb_window_t> embedded(const Program& program) const {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : x.descendants(x.root()))
      if (x.pidOf(w) == program.pid() && x.parentOf(w) != x.root() && x.isMapped(w)) out.push_back(w);
    return out;
  }
  void startTray() {
    tray = std::make_unique<TrayHost>();
    ASSERT_TRUE(waitUntil([&] { return tray->running(x); }));
  }
  void pressCtrlQ(xcb_window_t w) {
    ASSERT_EQ(testing::runTool(QStringLiteral("xdotool"), {"windowfocus", "--sync", QString::number(w)}), 0);
    ASSERT_EQ(testing::runTool(QStringLiteral("xdotool"), {"key", "ctrl+q"}), 0);
  }

  // Waits for the program's main window and returns it.
  xcb_window_t mainWindow(const Program& program) {
    std::optional<xcb_window_t> w;
    EXPECT_TRUE(waitUntil([&] { return (w = x.findWindow(program.pid(), QStringLiteral("Parlivo"))).has_value(); }));
    return w.value_or(0);
  }

  TempHome home;
  XClient x;
  std::unique_ptr<TrayHost> tray;
};

TEST_F(ParlivoProgramTest, WindowAppearsCentredAtItsSizeAndKeepsItsMinimum) {
  Program parlivo;
  parlivo.start();
  const xcb_window_t w = mainWindow(parlivo);
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(w); }));
  const QSize screen = x.screenSize();
  EXPECT_EQ(x.geometry(w), QRect(QPoint((screen.width() - 400) / 2, (screen.height() - 720) / 2), QSize(400, 720)));
  EXPECT_TRUE(waitUntil([&] { return parlivo.errors().contains(QStringLiteral("[host] first frame after ")); }))
      << parlivo.errors().toStdString();

  // A resize from outside below the minimum ends at the minimum. (The interface may still be
  // setting the window's size limits right after the first frame: the resize is made again until
  // they hold.)
  EXPECT_TRUE(waitUntil([&] {
    EXPECT_EQ(testing::runTool(QStringLiteral("xdotool"), {"windowsize", QString::number(w), "300", "200"}), 0);
    return waitUntil([&] { return x.geometry(w).size() == QSize(320, 240); }, std::chrono::milliseconds(500));
  })) << x.geometry(w).width() << "x" << x.geometry(w).height();
}

// Screens of 800 x 500, 1366 x 768 and 2560 x 1440 logical pixels, each at a scale of 1 and 2
// (an X screen of twice the pixels with QT_SCALE_FACTOR=2): the window opens at 400 x 720 where
// that fits, else as high as the screen, always centred and wholly on it; a screenshot of each
// screen is saved for review.
TEST_F(ParlivoProgramTest, TheWindowOpensWhollyOnSmallAndScaledScreens) {
  struct Case {
    QSize logical;
    int scale;
    QRect expected;  // in logical pixels
  };
  const Case cases[] = {
      {{800, 500}, 1, {200, 0, 400, 500}},      {{800, 500}, 2, {200, 0, 400, 500}},
      {{1366, 768}, 1, {483, 24, 400, 720}},    {{1366, 768}, 2, {483, 24, 400, 720}},
      {{2560, 1440}, 1, {1080, 360, 400, 720}}, {{2560, 1440}, 2, {1080, 360, 400, 720}},
  };
  // The usual start, without the first start's guide over the panel.
  QDir().mkpath(home.configDir());
  QFile prefs(home.configDir() + QStringLiteral("/preferences.json"));
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  prefs.write("{\"ov-onboarded\": true}\n");
  prefs.close();
  for (const Case& c : cases) {
    const QString name =
        QStringLiteral("%1x%2 at scale %3").arg(c.logical.width()).arg(c.logical.height()).arg(c.scale);
    SCOPED_TRACE(name.toStdString());
    const QRect screenRect(QPoint(0, 0), c.logical * c.scale);
    testing::XvfbServer screen;
    QString error;
    ASSERT_TRUE(screen.start(&error, screenRect.width(), screenRect.height())) << error.toStdString();
    XClient sx(screen.display());
    ASSERT_EQ(sx.screenSize(), screenRect.size());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), screen.display());
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(c.scale));
    Program parlivo(env);
    parlivo.start();
    std::optional<xcb_window_t> w;
    ASSERT_TRUE(waitUntil([&] { return (w = sx.findWindow(parlivo.pid(), QStringLiteral("Parlivo"))).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return sx.isMapped(*w); }));
    ASSERT_TRUE(waitUntil([&] { return parlivo.errors().contains(QStringLiteral("[host] first frame after ")); }))
        << parlivo.errors().toStdString();
    // Past the start-up's first visibility check, which centres the window again.
    QThread::msleep(800);
    const QRect device(c.expected.topLeft() * c.scale, c.expected.size() * c.scale);
    EXPECT_EQ(sx.geometry(*w), device) << parlivo.errors().toStdString();
    EXPECT_TRUE(screenRect.contains(sx.geometry(*w)));

    const QImage shot = sx.contents(sx.root());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(
        parlivo::testing::screenshotDir() +
        QStringLiteral("/window_fit_%1x%2_scale%3.png").arg(c.logical.width()).arg(c.logical.height()).arg(c.scale)));
    parlivo.signal(SIGTERM);
    ASSERT_TRUE(parlivo.ended());
  }
}

TEST_F(ParlivoProgramTest, WithATrayCloseHidesTheWindowAndASecondLaunchShowsItAgain) {
  ASSERT_NO_FATAL_FAILURE(startTray());
  Program parlivo;
  parlivo.start();
  const xcb_window_t w = mainWindow(parlivo);
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(w); }));
  ASSERT_TRUE(waitUntil([&] { return embedded(parlivo).size() == 1; })) << parlivo.errors().toStdString();
  // Past the start-up's visibility check, which shows a hidden window again.
  QThread::msleep(4000);

  x.sendDeleteWindow(w);
  ASSERT_TRUE(waitUntil([&] { return !x.isMapped(w); }));
  EXPECT_FALSE(parlivo.ended(std::chrono::milliseconds(300)));

  Program second;
  second.start();
  ASSERT_TRUE(second.ended());
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(x.findWindow(second.pid(), QStringLiteral("Parlivo")).has_value());
  // Qt may have made a new X window for it meanwhile (a flag changed while it was hidden).
  EXPECT_TRUE(waitUntil([&] {
    auto shown = x.findWindow(parlivo.pid(), QStringLiteral("Parlivo"));
    return shown && x.isMapped(*shown);
  })) << parlivo.errors().toStdString();
  EXPECT_TRUE(parlivo.running());
}

TEST_F(ParlivoProgramTest, WithoutATrayCloseEndsTheProgram) {
  Program parlivo;
  parlivo.start();
  const xcb_window_t w = mainWindow(parlivo);
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(w); }));
  ASSERT_TRUE(
      waitUntil([&] { return parlivo.errors().contains(QStringLiteral("[tray] no system tray on this desktop")); }));
  x.sendDeleteWindow(w);
  ASSERT_TRUE(parlivo.ended()) << parlivo.errors().toStdString();
  EXPECT_EQ(parlivo.exitCode(), 0);
  EXPECT_TRUE(parlivo.errors().contains(QStringLiteral("[app] quitting"))) << parlivo.errors().toStdString();
}

TEST_F(ParlivoProgramTest, CtrlQInTheWindowEndsTheProgramWithAndWithoutATray) {
  for (const bool withTray : {false, true}) {
    SCOPED_TRACE(withTray ? "with a tray" : "without a tray");
    if (withTray) {
      ASSERT_NO_FATAL_FAILURE(startTray());
    }
    Program parlivo;
    parlivo.start();
    const xcb_window_t w = mainWindow(parlivo);
    ASSERT_TRUE(waitUntil([&] { return x.isMapped(w); }));
    if (withTray) {
      ASSERT_TRUE(waitUntil([&] { return embedded(parlivo).size() == 1; }));
    }
    ASSERT_TRUE(waitUntil([&] { return parlivo.errors().contains(QStringLiteral("[host] first frame after ")); }));
    ASSERT_NO_FATAL_FAILURE(pressCtrlQ(w));
    ASSERT_TRUE(parlivo.ended()) << parlivo.errors().toStdString();
    EXPECT_EQ(parlivo.exitCode(), 0);
  }
}

// The database file alone, copied once the program has ended (a backup, a sync to another
// machine), holds what the program wrote: here the migration of a store that an older version
// left, with its 500 lines, to the current schema and its search index.
TEST_F(ParlivoProgramTest, TheDatabaseFileAloneHoldsTheStoreOnceTheProgramHasEnded) {
  for (const bool byCtrlQ : {false, true}) {
    SCOPED_TRACE(byCtrlQ ? "Ctrl+Q" : "SIGTERM");
    const QString data = home.dataDir();
    ASSERT_TRUE(QDir(data).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(data));
    const QString db = data + QStringLiteral("/orvelle.db");
    ASSERT_EQ(testing::runTool(
                  QStringLiteral("sqlite3"),
                  {db, QStringLiteral(
                           "CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL DEFAULT '',"
                           " started_at INTEGER NOT NULL, ended_at INTEGER);"
                           "INSERT INTO sessions(title, started_at) VALUES ('周会', 1);"
                           "CREATE TABLE transcript(id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL"
                           " DEFAULT 0, source TEXT NOT NULL, sentence_index INTEGER NOT NULL, time_ms INTEGER NOT NULL"
                           " DEFAULT 0, original TEXT NOT NULL DEFAULT '', translation TEXT NOT NULL DEFAULT '',"
                           " speaker_id TEXT, speaker_name TEXT, local_label TEXT, created_at INTEGER NOT NULL,"
                           " UNIQUE(session_id, source, sentence_index));"
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499)"
                           " INSERT INTO transcript(session_id, source, sentence_index, time_ms, original, created_at)"
                           " SELECT 1, 'self', i, i * 1000, '第 ' || i || ' 句：我们下周确认上线', 1 FROM n;"
                           "PRAGMA user_version=4;")}),
              0);

    Program parlivo;
    parlivo.start();
    const xcb_window_t w = mainWindow(parlivo);
    ASSERT_TRUE(waitUntil([&] { return x.isMapped(w); }));
    // The live panel's restore opened the store: the migration is in its log.
    ASSERT_TRUE(waitUntil([&] { return parlivo.errors().contains(QStringLiteral("[storage] db=")); }))
        << parlivo.errors().toStdString();
    ASSERT_GT(QFileInfo(db + QStringLiteral("-wal")).size(), 0);
    if (byCtrlQ) {
      ASSERT_NO_FATAL_FAILURE(pressCtrlQ(w));
    } else {
      parlivo.signal(SIGTERM);
    }
    ASSERT_TRUE(parlivo.ended()) << parlivo.errors().toStdString();
    EXPECT_EQ(parlivo.exitCode(), 0);

    const QString copy = home.path() + QStringLiteral("/copy.db");
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(db, copy));
    QByteArray out;
    ASSERT_EQ(testing::runTool(QStringLiteral("sqlite3"),
                               {copy, QStringLiteral("PRAGMA user_version; SELECT COUNT(*) FROM transcript;"
                                                     " SELECT COUNT(*) FROM transcript_search_batch;")},
                               &out),
              0);
    EXPECT_EQ(out, QByteArray("6\n500\n1\n")) << parlivo.errors().toStdString();
    EXPECT_EQ(QFileInfo(db + QStringLiteral("-wal")).size(), 0) << "the log is empty";
  }
}

TEST_F(ParlivoProgramTest, ATrayStartingAfterTheProgramGetsTheItemOnceAndCloseThenHides) {
  Program parlivo;
  parlivo.start();
  const xcb_window_t w = mainWindow(parlivo);
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(w); }));
  ASSERT_TRUE(
      waitUntil([&] { return parlivo.errors().contains(QStringLiteral("[tray] no system tray on this desktop")); }));
  EXPECT_TRUE(embedded(parlivo).empty());

  ASSERT_NO_FATAL_FAILURE(startTray());
  EXPECT_TRUE(waitUntil([&] { return embedded(parlivo).size() == 1; }, std::chrono::seconds(5)))
      << parlivo.errors().toStdString();
  QThread::msleep(1000);
  EXPECT_EQ(embedded(parlivo).size(), 1u) << "one item";
  // Past the start-up's visibility check, which shows a hidden window again.
  QThread::msleep(3000);

  // The item can bring the window back: a close hides it again.
  x.sendDeleteWindow(w);
  ASSERT_TRUE(waitUntil([&] { return !x.isMapped(w); }));
  EXPECT_FALSE(parlivo.ended(std::chrono::milliseconds(500)));
}

TEST_F(ParlivoProgramTest, SigtermEndsTheProgramWithStatusZero) {
  Program parlivo;
  parlivo.start();
  const xcb_window_t w = mainWindow(parlivo);
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(w); }));
  parlivo.signal(SIGTERM);
  ASSERT_TRUE(parlivo.ended());
  EXPECT_EQ(parlivo.exitCode(), 0) << parlivo.errors().toStdString();

  // Its socket is gone or stale: the next launch runs on its own.
  Program next;
  next.start();
  const xcb_window_t again = mainWindow(next);
  EXPECT_TRUE(waitUntil([&] { return x.isMapped(again); }));
  EXPECT_TRUE(next.running());
}

// The preferences are a pipe that the test holds open without writing: the GUI thread waits in
// its read, and the signal still ends the program.
TEST_F(ParlivoProgramTest, SigtermEndsTheProgramWhileItsGuiThreadIsHeldInARead) {
  ASSERT_TRUE(QDir().mkpath(home.configDir()));
  const QByteArray pipe = QFile::encodeName(home.configDir() + "/preferences.json");
  ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
  Program parlivo;
  parlivo.start();
  // A writer can open the pipe once the program has it open for reading.
  int writer = -1;
  ASSERT_TRUE(waitUntil([&] { return (writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  QThread::msleep(300);
  ASSERT_TRUE(parlivo.running());
  const auto signalled = std::chrono::steady_clock::now();
  parlivo.signal(SIGTERM);
  EXPECT_TRUE(parlivo.ended(std::chrono::seconds(5)));
  const auto took = std::chrono::steady_clock::now() - signalled;
  ::close(writer);
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(parlivo.exitCode(), 0);
  EXPECT_TRUE(parlivo.errors().contains(QStringLiteral("[host] still running 1500 ms after the signal; ending now")))
      << parlivo.errors().toStdString();
  std::printf("[program] SIGTERM during a read: ended after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// A recognition configuration of 10^6 members (14 MB) in the user's own file: the first frame
// comes within 2 s all the same.
TEST_F(ParlivoProgramTest, AWideRecognitionConfigurationDoesNotHoldTheFirstFrame) {
  QByteArray wide = "{";
  for (int i = 0; i < 1'000'000; ++i) wide += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":0";
  wide += "}";
  ASSERT_TRUE(QDir().mkpath(home.configDir()));
  QFile file(home.configDir() + "/asr.json");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(wide), wide.size());
  file.close();
  Program parlivo;
  parlivo.start();
  const QRegularExpression firstFrame(QStringLiteral("\\[host\\] first frame after (\\d+) ms"));
  QRegularExpressionMatch m;
  ASSERT_TRUE(waitUntil([&] { return (m = firstFrame.match(parlivo.errors())).hasMatch(); }))
      << parlivo.errors().toStdString();
  const int ms = m.captured(1).toInt();
  EXPECT_LT(ms, 2000);
  std::printf("[program] first frame with a 10^6-member asr.json: %d ms\n", ms);
  EXPECT_TRUE(waitUntil([&] { return parlivo.errors().contains(QStringLiteral("asr.json not read (")); }))
      << parlivo.errors().toStdString();
  EXPECT_TRUE(parlivo.running());
}

TEST_F(ParlivoProgramTest, LaunchAfterAKilledProgramRunsOnItsOwn) {
  Program killed;
  killed.start();
  mainWindow(killed);
  killed.signal(SIGKILL);
  ASSERT_TRUE(killed.ended());

  Program next;
  next.start();
  const xcb_window_t w = mainWindow(next);
  EXPECT_TRUE(waitUntil([&] { return x.isMapped(w); }));
  EXPECT_TRUE(next.running());
}

TEST_F(ParlivoProgramTest, FailingInterfaceStartEndsWithStatusOne) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ORVELLE_CORE_LIB_DIR"), QStringLiteral(WRONG_CORE_DIR));
  Program parlivo(env);
  parlivo.start();
  ASSERT_TRUE(parlivo.ended());
  EXPECT_EQ(parlivo.exitCode(), 1);
  EXPECT_TRUE(parlivo.errors().contains(QStringLiteral("[host] the interface did not start: ")))
      << parlivo.errors().toStdString();
  EXPECT_TRUE(parlivo.errors().contains(QStringLiteral("out of sync"))) << parlivo.errors().toStdString();
}

}  // namespace
}  // namespace parlivo::host
