// A meeting through two network drops, as the others see it: a loopback Qwen service that is
// away for 5 s twice, the real core, and the browser extension's real client paired with the
// panel's extension server. The pill shows each drop; the meeting records on: the extension is
// greeted once and never told that transcribing stopped, and no tray notice says the network
// failed or came back. A refused task during a reconnect ends in the task error, as after a
// fresh start.
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "../extension_server/bridge_client.h"
#include "extension_server/bridge_service.h"
#include "live_extras/live_panel_extras.h"
#include "live_road_fixture.h"
#include "panel/subtitle_panel_state.h"
#include "parlivo/method_channel.h"

namespace parlivo::testing {
namespace {

class LiveOutageExtensionTest : public LiveRoadFixture {
 protected:
  LiveOutageExtensionTest() : tray_(QStringLiteral("orvelle/tray"), ChannelEnd::Host) {
    tray_.setHandler([this](const QString& method, const QVariant& args, MethodReply reply) {
      if (method == QStringLiteral("notify")) notices_ << args.toMap().value(QStringLiteral("title")).toString();
      reply(MethodResult::success());
    });
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    server_.setPortRange(port, port);
  }
  ~LiveOutageExtensionTest() override {
    panel_.reset();
    if (controller_) controller_->dispose();
    controller_.reset();
  }

  LiveSessionController& makeWithExtension() {
    return make({}, [this](LiveSessionController& c) {
      LiveExtrasDeps d;
      d.server = &server_;
      new LivePanelExtras(c, d);
      panel_ = std::make_unique<SubtitlePanelState>(&c, c.clock());
    });
  }
  size_t liveConnection(QwenMock& qwen) {
    const auto recs = qwen.server().records();
    for (size_t i = recs.size(); i-- > 0;)
      if (recs[i].upgraded && !recs[i].ended) return i;
    return SIZE_MAX;
  }
  // The frames of one type the extension received.
  QList<QJsonObject> framesOf(const BridgeClient& client, const QString& type) const {
    QList<QJsonObject> out;
    for (const QString& f : client.received) {
      const QJsonObject o = QJsonDocument::fromJson(f.toUtf8()).object();
      if (o.value(QStringLiteral("type")).toString() == type) out << o;
    }
    return out;
  }

  BridgeService server_;
  std::unique_ptr<SubtitlePanelState> panel_;
  QStringList notices_;

 private:
  MethodChannel tray_;
};

TEST_F(LiveOutageExtensionTest, TwoDropsOfFiveSecondsLeaveTheMeetingRecordingAndARefusalEndsIt) {
  QwenMock qwen(std::string("drop-key"));
  ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("drop-key"));
  ScopedEnvVar url("DASHSCOPE_WS_URL", QByteArray::fromStdString(qwen.url()));
  Child meeting = pa_.play_samples("meeting", leadInThenTone(0.5, 60, 440, 0.3), 16000);

  LiveSessionController& c = makeWithExtension();
  ASSERT_TRUE(server_.listening());
  BridgeClient extension;
  extension.open(*server_.port(), server_.token());
  ASSERT_TRUE(extension.connected);

  c.primary();
  ASSERT_TRUE(waitUntil([&] { return c.phase() == Phase::Transcribing; }, std::chrono::seconds(15)));
  ASSERT_TRUE(waitUntil([&] { return liveConnection(qwen) != SIZE_MAX; }));
  ASSERT_TRUE(waitUntil([&] { return framesOf(extension, "announce").size() == 1; }));
  EXPECT_EQ(panel_->pillText(), QStringLiteral("转写中"));

  for (int drop = 0; drop < 2; ++drop) {
    SCOPED_TRACE(drop);
    const size_t connections = qwen.server().connection_count();
    qwen.server().set_mode(WsTestServer::Mode::Refuse);
    qwen.server().reset(liveConnection(qwen));
    // The pill and the banner show the drop while the core reconnects.
    ASSERT_TRUE(waitUntil([&] { return panel_->pillText() == QStringLiteral("网络异常"); }));
    EXPECT_EQ(panel_->serviceError(), QStringLiteral("网络中断，正在重连…"));
    EXPECT_EQ(c.phase(), Phase::Transcribing);
    EXPECT_EQ(panel_->primaryText(), QStringLiteral("停止"));
    waitUntil([] { return false; }, std::chrono::seconds(5));
    qwen.server().set_mode(WsTestServer::Mode::Accept);
    ASSERT_TRUE(waitUntil(
        [&] {
          const size_t live = liveConnection(qwen);
          return live != SIZE_MAX && live >= connections;
        },
        std::chrono::seconds(30)));
    // The service's "task-started" answers: the connection is back.
    ASSERT_TRUE(waitUntil([&] { return panel_->pillText() == QStringLiteral("转写中"); }));
    // The meeting goes on, past the greeting's own 15 s guard by the next recovery.
    waitUntil([] { return false; }, std::chrono::seconds(8));
  }
  waitUntil([] { return false; }, std::chrono::seconds(1));  // a greeting would come 400 ms after
  EXPECT_EQ(framesOf(extension, "announce").size(), 1) << "greeted once";
  // Once told that the meeting is transcribing, the extension is never told otherwise.
  const QList<QJsonObject> statuses = framesOf(extension, "status");
  const auto recording = std::find_if(statuses.begin(), statuses.end(), [](const QJsonObject& s) {
    return s.value(QStringLiteral("transcribing")).toBool();
  });
  ASSERT_NE(recording, statuses.end());
  for (auto it = recording; it != statuses.end(); ++it)
    EXPECT_TRUE(it->value(QStringLiteral("transcribing")).toBool()) << "told that transcribing stopped";
  EXPECT_EQ(notices_, QStringList()) << "no notice for drops that the core rode out";

  // A third drop, after which the service refuses the task: the task error, with its reason.
  qwen.server().set_mode(WsTestServer::Mode::Refuse);
  qwen.server().reset(liveConnection(qwen));
  ASSERT_TRUE(waitUntil([&] { return panel_->pillText() == QStringLiteral("网络异常"); }));
  qwen.refuse_tasks(std::pair{std::string("InvalidApiKey"), std::string("Invalid API-key provided.")});
  qwen.server().set_mode(WsTestServer::Mode::Accept);
  ASSERT_TRUE(waitUntil([&] { return c.phase() == Phase::TaskError; }, std::chrono::seconds(20)));
  EXPECT_EQ(panel_->pillText(), QStringLiteral("服务错误"));
  EXPECT_EQ(panel_->serviceError(),
            QStringLiteral("识别服务出错了：Invalid API-key provided. (InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试"));
  EXPECT_EQ(panel_->primaryText(), QStringLiteral("开始"));
  EXPECT_TRUE(waitUntil([&] { return notices_ == QStringList{"识别异常"}; })) << notices_.join(',').toStdString();
}

}  // namespace
}  // namespace parlivo::testing
