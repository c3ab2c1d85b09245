// The gallery and the in-app viewer on a real display, found and used over AT-SPI.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "a11y_probe.h"
#include "parlivo/method_channel.h"
#include "screenshot_images.h"
#include "screenshots/screenshot_viewer.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

// Opens the gallery over three slides in a real window and works it as assistive technology would,
// by role and name. The path runs from the gallery to a tile, into the viewer at that shot, one
// step on, and out through the close button. The window must be exposed and active before the
// gallery is shown. The gallery runs as a coroutine beside the test, and a flag set at its end
// tells that everything has closed.
bool hasControl(const QJsonArray& controls, const QString& role, const QString& name) {
  // The pair is compared whole, so both role and name must match exactly; part of a name is not
  // enough.
  return controls.contains(QJsonArray{role, name});
}

TEST(ScreenshotAccessibility, GalleryTilesAndViewerControls) {
  QTemporaryDir dir;
  const QStringList paths = writeSlides(dir.path(), 3);
  // The host has no viewer of its own here.
  MethodChannel host(QStringLiteral("orvelle/screenshot"), ChannelEnd::Host);
  // Replying false says the host did not show the picture, which leaves the job to the in-app
  // viewer tested below.
  host.setHandler([](const QString&, const QVariant&, MethodReply reply) { reply(MethodResult::success(false)); });

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.setTitle(QStringLiteral("Parlivo"));
  window.resize(480, 640);
  QQmlComponent page(&engine);
  page.setData("import QtQuick\nRectangle { color: \"#20252b\" }", QUrl());
  // setParentItem sets the visual parent and not the owner, so the item is held here; declared
  // after the window, it is destroyed before it.
  std::unique_ptr<QQuickItem> context(qobject_cast<QQuickItem*>(page.create()));
  context->setParentItem(window.contentItem());
  context->setSize(QSizeF(480, 640));
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
  window.requestActivate();
  ASSERT_TRUE(waitUntil([&] { return window.isActive(); }));

  bool closed = false;
  // The task starts at once and control comes back at its first suspension, with the gallery open.
  // The lambda captures nothing and takes the task and flag as parameters, because a capture would
  // die with the temporary lambda while the coroutine still runs.
  [](QCoro::Task<> t, bool& done) -> QCoro::Task<> {
    co_await std::move(t);
    done = true;
  }(showScreenshotGallery(context.get(), {{paths[0], "09:30"}, {paths[1], "09:31"}, {paths[2], ""}}), closed);

  ASSERT_TRUE(A11yProbe::find(QStringLiteral("push button"), QStringLiteral("截图 2 · 09:31")));
  QJsonArray controls = A11yProbe::list();
  std::string all = QJsonDocument(controls).toJson(QJsonDocument::Compact).toStdString();
  EXPECT_TRUE(hasControl(controls, "push button", "截图 1 · 09:30")) << all;
  // The third shot was given an empty time, so its name stops after the number, without the
  // separator.
  EXPECT_TRUE(hasControl(controls, "push button", "截图 3")) << all;
  EXPECT_TRUE(hasControl(controls, "label", "本次会议截图 · 3 张")) << all;
  EXPECT_TRUE(hasControl(controls, "label", "点击放大，← → 切换")) << all;
  EXPECT_TRUE(hasControl(controls, "list", "截图")) << all;
  EXPECT_TRUE(hasControl(controls, "push button", "关闭")) << all;

  // A tile opens the viewer at that shot.
  ASSERT_TRUE(A11yProbe::press(QStringLiteral("push button"), QStringLiteral("截图 2 · 09:31")));
  ASSERT_TRUE(A11yProbe::find(QStringLiteral("push button"), QStringLiteral("下一张")));
  controls = A11yProbe::list();
  all = QJsonDocument(controls).toJson(QJsonDocument::Compact).toStdString();
  EXPECT_TRUE(hasControl(controls, "push button", "上一张")) << all;
  EXPECT_TRUE(hasControl(controls, "label", "2 / 3")) << all;
  EXPECT_TRUE(hasControl(controls, "label", "← → 切换 · 滚轮缩放 · 点击空白处或 Esc 关闭")) << all;
  // With the viewer open the gallery's heading is no longer listed, so the controls found belong
  // to the viewer.
  EXPECT_FALSE(hasControl(controls, "label", "本次会议截图 · 3 张")) << all;

  ASSERT_TRUE(A11yProbe::press(QStringLiteral("push button"), QStringLiteral("下一张")));
  // The step from "2 / 3" to "3 / 3" need not be visible right after the press, so the probe waits
  // for the new label.
  const QJsonArray stepped = A11yProbe::run({QJsonObject{{"op", "waitFor"}, {"role", "label"}, {"name", "3 / 3"}}});
  EXPECT_TRUE(stepped.at(0).toObject().value("ok").toBool());
  ASSERT_TRUE(A11yProbe::press(QStringLiteral("push button"), QStringLiteral("关闭")));
  // The flag turns true when the gallery's own task ends, so this one press on close has to finish
  // the gallery as well as the viewer.
  EXPECT_TRUE(waitUntil([&] { return closed; }));
  host.setHandler({});
}

}  // namespace
