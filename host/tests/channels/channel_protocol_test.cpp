// The protocol of the five host channels, called from the interface's end against the real
// handlers: every method, the defaults of optional arguments, "not implemented" for unknown
// methods and for missing or ill-typed required arguments, and the types of the answers.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QVariantMap>
#include <algorithm>

#include "channels/host_channels.h"
#include "fake_platform.h"
#include "notify_send_recorder.h"
#include "parlivo/log.h"
#include "parlivo/method_channel.h"
#include "test_support.h"
#include "tray/desktop_notifications.h"

namespace parlivo::host {
namespace {

using parlivo::testing::await;
using parlivo::testing::waitUntil;
using testing::NotifySendRecorder;

// What an answer must be.
enum class Answer { NotImplemented, Null, Bool, Text, Map };

// One call and what must come back. An invalid `value` leaves only the kind of the answer to be
// checked.
struct Row {
  QString method;
  QVariant args;
  Answer answer;
  QVariant value;  // compared when valid
};

// Names the row in failure messages. An invalid variant has no type name, hence the "none".
QString describe(const Row& row) {
  const char* type = row.args.metaType().name();
  return row.method + QStringLiteral(" ") + QString::fromUtf8(type ? type : "none");
}

// Keeps the real handlers alive for the length of one test and calls them through a client at the
// interface's end, so a request takes the same way through the channel as one from the interface.
class ChannelProtocolTest : public ::testing::Test {
 protected:
  // GoogleTest calls this before it destroys the fixture, so the channels are reset while
  // `channels` still exists.
  void TearDown() override { resetMethodChannels(); }

  // Sends the rows in order and waits for each answer before the next call, so a row can depend on
  // the effects of those before it. A failed ASSERT leaves this function and skips the remaining
  // rows, but the calling test goes on.
  void check(const QString& channel, const std::vector<Row>& rows) {
    const MethodChannel client(channel, ChannelEnd::Interface);
    for (const Row& row : rows) {
      SCOPED_TRACE(qPrintable(channel + QStringLiteral(": ") + describe(row)));
      const MethodResult result = await(client.invoke(row.method, row.args));
      // Only the lack of success is checked; the result has no value to compare, so the rest is
      // skipped.
      if (row.answer == Answer::NotImplemented) {
        EXPECT_FALSE(result.isSuccess());
        continue;
      }
      ASSERT_TRUE(result.isSuccess());
      switch (row.answer) {
        case Answer::Null:
          // Null is a success that carries no value, unlike NotImplemented, which is no success at
          // all.
          EXPECT_FALSE(result.value.isValid());
          break;
        case Answer::Bool:
          EXPECT_EQ(result.value.typeId(), QMetaType::Bool);
          break;
        case Answer::Text:
          EXPECT_EQ(result.value.typeId(), QMetaType::QString);
          break;
        case Answer::Map:
          EXPECT_EQ(result.value.typeId(), QMetaType::QVariantMap);
          break;
        default:
          break;
      }
      // A row ending in {} has an invalid value and is not compared. QString() makes a valid
      // variant, so the Ocr rows do insist on an empty text.
      if (row.value.isValid()) {
        EXPECT_EQ(result.value, row.value);
      }
    }
  }

  // Declared before `channels`, which is built from it: members are destroyed in reverse order, so
  // the preferences outlive the channels.
  parlivo::testing::FakePreferences preferences;
  HostChannels channels{preferences};
  QTemporaryDir dir;
};

// Stands for a call without arguments: an invalid variant, not an empty map.
const QVariant kNone;
QVariant map(std::initializer_list<std::pair<QString, QVariant>> members) {
  QVariantMap m;
  for (const auto& [k, v] : members) m.insert(k, v);
  return m;
}

TEST_F(ChannelProtocolTest, Tray) {
  // No tray and no session bus here (see CMakeLists.txt): notifications go to notify-send.
  NotifySendRecorder notifySend;
  // This setting is shared by the whole process, so the last line of the test puts the usual
  // program name back.
  DesktopNotifications::notifySendProgram = notifySend.program();
  // Starts before the first "install", so that the message about the missing tray is captured and
  // can be counted below.
  LogCapture log;
  check(QStringLiteral("orvelle/tray"),
        {
            {"install", kNone, Answer::Null, {}},
            {"install", QVariantList{1}, Answer::Null, {}},
            {"notify", kNone, Answer::Null, {}},
            {"notify", map({{"body", "only a body"}}), Answer::Null, {}},
            {"notify", map({{"title", 5}, {"body", true}}), Answer::Null, {}},
            {"notify", map({{"title", "Meeting"}, {"body", "started"}}), Answer::Null, {}},
            {"notifStatus", kNone, Answer::Bool, false},
            {"requestNotif", kNone, Answer::Bool, false},
            {"openNotifSettings", kNone, Answer::Null, {}},
            {"showWindow", kNone, Answer::NotImplemented, {}},
            {"Install", kNone, Answer::NotImplemented, {}},
            {"", kNone, Answer::NotImplemented, {}},
        });
  // Missing or non-text titles become "Parlivo", missing or non-text bodies "".
  ASSERT_TRUE(waitUntil([&] { return notifySend.calls().size() == 4; })) << notifySend.calls().size();
  QList<QPair<QString, QString>> posted;
  for (const QStringList& args : notifySend.calls()) {
    // The title and the body are the last two of five arguments, at positions 3 and 4; the count
    // is checked first because at() requires a valid index.
    ASSERT_EQ(args.size(), 5) << args.join(u' ').toStdString();
    posted.append({args.at(3), args.at(4)});
  }
  // The scripts run as separate processes and the recorder lists their files by random names, so
  // the order says nothing. Sorted, the pairs can be compared: the call without arguments and the
  // one with 5 and true both give ("Parlivo", ""), which is why that pair is expected twice.
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted, (QList<QPair<QString, QString>>{
                        {"Meeting", "started"}, {"Parlivo", ""}, {"Parlivo", ""}, {"Parlivo", "only a body"}}));
  EXPECT_FALSE(channels.statusBar().installed());
  // Said once: both installs wait for a tray host to start.
  EXPECT_EQ(log.lines().filter(QStringLiteral("[tray] no system tray on this desktop")).size(), 1);
  EXPECT_TRUE(channels.statusBar().waitingForTray());
  DesktopNotifications::notifySendProgram = QStringLiteral("notify-send");
}

// The second row passes mic as true and still expects false: the answer reports the state found
// and does not echo the arguments.
TEST_F(ChannelProtocolTest, Permissions) {
  // PULSE_SERVER points at nothing (see CMakeLists.txt): no default input device.
  check(QStringLiteral("orvelle/permissions"),
        {
            {"check", kNone, Answer::Map, map({{"mic", false}, {"screen", true}})},
            {"check", map({{"mic", true}}), Answer::Map, map({{"mic", false}, {"screen", true}})},
            {"requestMic", kNone, Answer::Bool, false},
            {"requestScreen", kNone, Answer::Bool, true},
            {"openScreenSettings", kNone, Answer::Null, {}},
            {"revealApp", kNone, Answer::Null, {}},
            {"requestCamera", kNone, Answer::NotImplemented, {}},
        });
}

TEST_F(ChannelProtocolTest, Clipboard) {
  const QString target = dir.filePath(QStringLiteral("pasted.png"));
  // Removes what an earlier test in this process may have left, since the last row below expects
  // to find no image.
  QGuiApplication::clipboard()->clear();
  check(QStringLiteral("orvelle/clipboard"),
        {
            {"saveImage", kNone, Answer::NotImplemented, {}},
            {"saveImage", map({}), Answer::NotImplemented, {}},
            {"saveImage", map({{"path", 5}}), Answer::NotImplemented, {}},
            {"saveImage", map({{"path", QVariantList{target}}}), Answer::NotImplemented, {}},
            {"saveImage", map({{"Path", target}}), Answer::NotImplemented, {}},
            {"saveImage", QVariant(target), Answer::NotImplemented, {}},
            {"saveAsPng", map({{"path", target}}), Answer::NotImplemented, {}},
            // Nothing on the clipboard.
            {"saveImage", map({{"path", target}}), Answer::Bool, false},
        });
  // Covers all the rows above: neither the rejected calls nor the one that answered false may
  // leave a file.
  EXPECT_FALSE(QFile::exists(target));

  // The sides differ, so a swapped width and height would show in the size check below.
  QImage image(32, 16, QImage::Format_RGB32);
  image.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(image);
  check(QStringLiteral("orvelle/clipboard"),
        {
            {"saveImage", map({{"path", target}}), Answer::Bool, true},
            {"saveImage", map({{"path", dir.filePath(QStringLiteral("no/such/folder/x.png"))}}), Answer::Bool, false},
        });
  const QImage written(target, "PNG");
  EXPECT_EQ(written.size(), QSize(32, 16));
  EXPECT_EQ(written.pixelColor(3, 3), QColor(Qt::red));
}

// Separates two kinds of bad input: a missing or ill-typed path is not implemented, while a path
// to a missing or unreadable image is a success with an empty text.
TEST_F(ChannelProtocolTest, Ocr) {
  const QString notImage = dir.filePath(QStringLiteral("notes.png"));
  QFile f(notImage);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("this is text, not an image");
  // Writes out the buffered text, so that the handler finds the content and not an empty file.
  f.close();
  check(QStringLiteral("orvelle/ocr"),
        {
            {"recognize", kNone, Answer::NotImplemented, {}},
            {"recognize", map({{"path", 1}}), Answer::NotImplemented, {}},
            {"recognize", map({{"file", notImage}}), Answer::NotImplemented, {}},
            {"ocr", map({{"path", notImage}}), Answer::NotImplemented, {}},
            {"recognize", map({{"path", notImage}}), Answer::Text, QString()},
            {"recognize", map({{"path", dir.filePath(QStringLiteral("missing.png"))}}), Answer::Text, QString()},
        });
}

// `missing` is never created and `shot` is a real image, so the answer tells which entry was used.
// With {missing, shot}, the integer 1 picks `shot` and gives true, while "1" and 1.0 count as 0,
// pick `missing` and give false. A single entry that is not text rejects the whole list.
TEST_F(ChannelProtocolTest, Screenshot) {
  const QString missing = dir.filePath(QStringLiteral("1.png"));
  const QString shot = dir.filePath(QStringLiteral("2.png"));
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(shot));
  check(QStringLiteral("orvelle/screenshot"),
        {
            {"show", kNone, Answer::NotImplemented, {}},
            {"show", map({{"index", 0}}), Answer::NotImplemented, {}},
            {"show", map({{"paths", shot}}), Answer::NotImplemented, {}},
            {"show", map({{"paths", QVariantList{1, 2}}}), Answer::NotImplemented, {}},
            {"show", map({{"paths", QVariantList{shot, 3}}}), Answer::NotImplemented, {}},
            {"open", map({{"paths", QVariantList{shot}}}), Answer::NotImplemented, {}},
            {"show", map({{"paths", QVariantList{}}}), Answer::Bool, false},
            {"show", map({{"paths", QVariantList{missing}}}), Answer::Bool, false},
            // An index that is no integer is 0.
            {"show", map({{"paths", QVariantList{missing, shot}}, {"index", "1"}}), Answer::Bool, false},
            {"show", map({{"paths", QVariantList{missing, shot}}, {"index", 1.0}}), Answer::Bool, false},
            {"show", map({{"paths", QStringList{missing, shot}}, {"index", qint64(1)}}), Answer::Bool, true},
            {"show", map({{"paths", QVariantList{shot}}}), Answer::Bool, true},
        });
}

// The fixture's own `channels` still exists at the end, yet the call fails: handlers that were
// replaced do not come back when the second set goes.
TEST_F(ChannelProtocolTest, HandlersGoWithTheChannels) {
  const MethodChannel tray(QStringLiteral("orvelle/tray"));
  // Shows that a handler answers at first, so that the failure at the end can only come from the
  // removal.
  ASSERT_TRUE(await(tray.invoke(QStringLiteral("install"))).isSuccess());
  {
    HostChannels replaced{preferences};  // a second set takes the channels over...
  }
  // ...and removes its handlers when it goes.
  EXPECT_FALSE(await(tray.invoke(QStringLiteral("install"))).isSuccess());
}

}  // namespace
}  // namespace parlivo::host
