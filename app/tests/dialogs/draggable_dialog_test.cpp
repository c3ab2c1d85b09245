/*
 * Opens draggable dialogs in a real window, drives them with synthetic mouse events and checks
 * where the box stands and what result comes back. Tests that need the box or its offset use
 * openDraggableDialog, which returns a session; those that need the answer use showDraggableDialog
 * and await its result, or go through DialogService from QML. The fixture supplies the window, the
 * page the dialogs open over and a compiled prompt box, from which each opening makes a new
 * dialog. Layout and closing need turns of the event loop, so tests call settle() after opening,
 * dragging or dismissing and before they measure or look up items.
 */
#include "dialogs/draggable_dialog.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "overlay_area.h"
#include "quick_items.h"
#include "test_support.h"
#include "theme/theme_flag.h"

namespace parlivo {
namespace {

using testing::centreOf;
using testing::findItem;
using testing::makeOverlayArea;
using testing::waitUntil;

// A rename prompt: a title with the handle, a text field and a confirming button.
const char* kPromptBox = R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

DialogBox {
    id: box
    title: "重命名会议"
    property string answer: "ok"
    TextField {
        objectName: "field"
        text: "周会 第三次 讨论稿"
        Layout.fillWidth: true
    }
    actions: [
        Button {
            objectName: "ok"
            text: "确定"
            onClicked: box.dialog.done(box.answer)
            Accessible.onPressAction: clicked()
        }
    ]
}
)";

class DraggableDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper only returns from that helper; the wrapper makes SetUp stop
    // here too, and the test body is then skipped.
    ASSERT_NO_FATAL_FAILURE(
        makeOverlayArea(engine, window, QSize(400, 720), "import QtQuick\nItem { objectName: \"page\" }", context));
    box.setData(kPromptBox, QUrl(QStringLiteral("qrc:/test/PromptBox.qml")));
    ASSERT_TRUE(box.isReady()) << box.errorString().toStdString();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Lets the dialog lay itself out.
  void settle() {
    // qWait keeps handling events for 30 ms, which gives polishing and bindings time to run;
    // without it, sizes and positions could be read before layout.
    QTest::qWait(30);
    QCoreApplication::processEvents();
  }

  // Searches the whole window, page and dialog alike, and gives null when nothing has that name,
  // which is how a test sees that a dialog is gone.
  QQuickItem* item(const QString& name) { return findItem(window.contentItem(), name); }

  // Presses at `from`, moves in four steps and releases at from + by, in window coordinates. With
  // by = (30, 40) the moves are at (8, 10), (15, 20), (23, 30) and (30, 40) from the start:
  // division rounds, but the last step is exact.
  void drag(QPoint from, QPoint by) {
    QTest::mousePress(&window, Qt::LeftButton, {}, from);
    const int steps = 4;
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(&window, from + by * i / steps);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, from + by);
    settle();
  }

  // Members are destroyed in reverse order, so the component, the context item and the window all
  // go before the engine they depend on.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> context;
  QQmlComponent box{&engine};
};

TEST_F(DraggableDialogTest, DraggingTheHandleTranslatesTheBox) {
  DialogSession* session = openDraggableDialog(context.get(), &box);
  ASSERT_TRUE(session);
  settle();
  QQuickItem* dialogBox = session->box();
  const QPointF start = dialogBox->mapToScene(QPointF(0, 0));
  const QSizeF size = dialogBox->size();
  // The window is 400 by 720, so its centre is (200, 360); one pixel is allowed for rounding.
  EXPECT_NEAR(start.x() + size.width() / 2, 200, 1) << "centred";
  EXPECT_NEAR(start.y() + size.height() / 2, 360, 1) << "centred";

  QQuickItem* handle = item(QStringLiteral("dialogDragHandle"));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->height(), 16);
  QQuickItem* bar = item(QStringLiteral("dialogDragBar"));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->size(), QSizeF(36, 4));

  drag(centreOf(handle), QPoint(30, 40));
  // The offset equals the whole travel of the pointer, so nothing is lost before the drag is
  // recognised.
  EXPECT_EQ(session->drag()->offset(), QPointF(30, 40));
  EXPECT_EQ(dialogBox->mapToScene(QPointF(0, 0)), start + QPointF(30, 40));
  EXPECT_EQ(dialogBox->size(), size) << "the layout stays";

  // Beside the bar, still on the strip.
  const QPoint besideBar = handle->mapToScene(QPointF(8, handle->height() / 2)).toPoint();
  drag(besideBar, QPoint(-100, -300));
  // A second drag adds to the first: 30 - 100 = -70 and 40 - 300 = -260.
  EXPECT_EQ(session->drag()->offset(), QPointF(-70, -260)) << "no bounds";
}

TEST_F(DraggableDialogTest, DraggingElsewhereDoesNotMoveTheBox) {
  DialogSession* session = openDraggableDialog(context.get(), &box);
  ASSERT_TRUE(session);
  settle();
  QQuickItem* field = item(QStringLiteral("field"));
  ASSERT_TRUE(field);
  drag(centreOf(field), QPoint(60, 20));
  // A point just inside the bottom left corner of the box. The drag from it ends 44 px below the
  // box, over the barrier, and must still not close the dialog.
  const QPoint padding = session->box()->mapToScene(QPointF(6, session->box()->height() - 6)).toPoint();
  drag(padding, QPoint(50, 50));
  EXPECT_EQ(session->drag()->offset(), QPointF(0, 0));
  EXPECT_FALSE(session->isFinished()) << "a press on the box is not a tap on the barrier";
}

TEST_F(DraggableDialogTest, BarrierTapClosesWithNoResult) {
  auto result = showDraggableDialog(context.get(), &box);
  settle();
  ASSERT_TRUE(item(QStringLiteral("dialogBarrier")));
  // rgba() is 0xAARRGGBB: black with alpha 0x8A, 138 of 255, or about 54 percent.
  EXPECT_EQ(item(QStringLiteral("dialogBarrier"))->property("color").value<QColor>().rgba(), 0x8A000000u);
  // The corner of the window is well away from the centred box, so the click lands on the barrier.
  QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(10, 10));
  const QVariant value = testing::await(std::move(result));
  EXPECT_FALSE(value.isValid());
  settle();
  EXPECT_FALSE(item(QStringLiteral("dialogRoute"))) << "closed";
}

TEST_F(DraggableDialogTest, MovedDialogKeepsWorkingButtons) {
  // Replaces the box's default answer "ok", so the awaited value also shows that properties given
  // at opening reach the box.
  auto result = showDraggableDialog(context.get(), &box, {{QStringLiteral("answer"), QStringLiteral("周会")}});
  settle();
  drag(centreOf(item(QStringLiteral("dialogDragHandle"))), QPoint(-150, -320));
  QQuickItem* ok = item(QStringLiteral("ok"));
  ASSERT_TRUE(ok);
  // centreOf runs after the drag, so the click goes to where the button is now; input has to
  // follow the moved box, not its first place.
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(ok));
  EXPECT_EQ(testing::await(std::move(result)).toString(), QStringLiteral("周会"));
}

TEST_F(DraggableDialogTest, EachOpeningStartsCentred) {
  DialogSession* first = openDraggableDialog(context.get(), &box);
  settle();
  // Noted before the drag, as the place the second dialog must match exactly; an offset kept from
  // one session to the next would show here.
  const QPointF centred = first->box()->mapToScene(QPointF(0, 0));
  drag(centreOf(item(QStringLiteral("dialogDragHandle"))), QPoint(25, 25));
  EXPECT_EQ(first->drag()->offset(), QPointF(25, 25));
  first->dismiss();
  settle();

  DialogSession* second = openDraggableDialog(context.get(), &box);
  settle();
  EXPECT_EQ(second->drag()->offset(), QPointF(0, 0));
  EXPECT_EQ(second->box()->mapToScene(QPointF(0, 0)), centred);
}

TEST_F(DraggableDialogTest, ScreenshotsInBothThemes) {
  for (bool light : {false, true}) {
    ThemeFlag::setLight(light);
    DialogSession* session = openDraggableDialog(context.get(), &box);
    ASSERT_TRUE(session);
    settle();
    // Sets the offset without the mouse, so that the picture shows a box off centre, 20 px right
    // and 120 px up.
    session->drag()->setOffset(QPointF(20, -120));
    settle();
    const QImage shot = window.grabWindow();
    EXPECT_TRUE(shot.save(testing::screenshotDir() + (light ? "/dialog_light.png" : "/dialog_dark.png")));
    session->dismiss();
    settle();
  }
  // The flag is static and outlives this fixture, so it is put back to dark for the tests that run
  // after this one.
  ThemeFlag::setLight(false);
}

// Follows the result through QML: the button calls done with a list, and the callback given to the
// service stores it in page.result. That starts as "unset", so a callback that never ran cannot
// pass for one that brought nothing.
TEST_F(DraggableDialogTest, QmlCallersGetTheResultThroughTheService) {
  QQmlComponent page(&engine);
  page.setData(R"(
    import QtQuick
    import QtQuick.Controls.Basic
    import Parlivo
    Item {
        id: page
        anchors.fill: parent
        property var result: "unset"
        Component {
            id: chooser
            DialogBox {
                id: b
                DragContent {
                    drag: b.drag
                    Label { text: "选择分组" }
                }
                actions: [
                    Button { objectName: "pick"; text: "确定"; onClicked: b.dialog.done(["TeamA", "课程"]) }
                ]
            }
        }
        function open() {
            DialogService.showDraggableDialog(page, chooser, {title: "分组"}, function (r) { page.result = r }, "#40000000")
        }
    })",
               QUrl(QStringLiteral("qrc:/test/Page.qml")));
  std::unique_ptr<QQuickItem> qmlPage(qobject_cast<QQuickItem*>(page.create()));
  ASSERT_TRUE(qmlPage) << page.errorString().toStdString();
  qmlPage->setParentItem(window.contentItem());
  QMetaObject::invokeMethod(qmlPage.get(), "open");
  settle();
  // The last argument of the service call replaces the default barrier colour: alpha 0x40 is 64 of
  // 255, about a quarter.
  EXPECT_EQ(item(QStringLiteral("dialogBarrier"))->property("color").value<QColor>().rgba(), 0x40000000u);
  // The box declares no title of its own; this one comes from the property map of the call.
  EXPECT_EQ(item(QStringLiteral("dragTitleLabel"))->property("text").toString(), QStringLiteral("分组"));
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(item(QStringLiteral("pick"))));
  ASSERT_TRUE(waitUntil([&] { return qmlPage->property("result").toStringList() == QStringList{"TeamA", "课程"}; }));

  QMetaObject::invokeMethod(qmlPage.get(), "open");
  settle();
  QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, 700));
  // page.result still holds the list from the first round, so it turns invalid only if the
  // callback runs again, with undefined.
  ASSERT_TRUE(waitUntil([&] { return !qmlPage->property("result").isValid(); }));
}

// The buttons of a dialog's action row, in the order they are drawn, and the pixel size of the
// text each one draws.
void collectButtons(QQuickItem* under, QList<QQuickItem*>& out) {
  for (QQuickItem* child : under->childItems()) {
    // Matched by class name, which includes subclasses such as Button. A visible button is taken
    // whole and not searched further.
    if (child->inherits("QQuickAbstractButton") && child->isVisible())
      out << child;
    else
      collectButtons(child, out);
  }
}

int drawnTextPx(QQuickItem* button) {
  auto* content = button->property("contentItem").value<QQuickItem*>();
  // QFontInfo gives the size of the font really used, also where the font was set in points and
  // QFont::pixelSize() would be -1. A button without a content item gives -1.
  return content ? QFontInfo(content->property("font").value<QFont>()).pixelSize() : -1;
}

// Each of the app's alert boxes draws the texts of its action buttons in one size.
TEST_F(DraggableDialogTest, ActionButtonsOfABoxShareOneTextSize) {
  struct Case {
    const char* box;
    QVariantMap properties;
  };
  const Case cases[] = {
      {"ConfirmPromptBox", {{"title", "合并并删除其余句子？"}, {"message", "这一段包含 4 条转写。"}, {"confirmText", "继续"}, {"danger", false}}},
      {"ConfirmPromptBox", {{"title", "清空名单？"}, {"message", "将删除全部声纹。"}, {"confirmText", "清空"}}},
      {"HistoryDeleteDialog", {{"title", "删除会议记录？"}, {"sessionTitle", "周会"}}},
      {"HistoryRenameDialog", {{"title", "重命名会议记录"}, {"currentTitle", "周会"}}},
      {"NamePromptBox", {{"title", "重命名会议记录"}, {"initialText", "周会"}}},
      {"DeleteTurnBox", {{"title", "删除这条记录？"}, {"message", "将删除这一段共 3 条转写。"}}},
      {"VoiceprintRenameBox", {{"title", "改名"}, {"currentName", "王老师"}}},
  };
  for (const Case& c : cases) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/%1.qml").arg(QLatin1String(c.box))));
    ASSERT_TRUE(component.isReady()) << c.box << component.errorString().toStdString();
    DialogSession* session = openDraggableDialog(context.get(), &component, c.properties);
    ASSERT_TRUE(session) << c.box;
    settle();
    QQuickItem* box = session->box();
    ASSERT_TRUE(box) << c.box;
    QList<QQuickItem*> buttons;
    collectButtons(box, buttons);
    // A lone button would only be compared with itself and always pass, so at least two are
    // required.
    ASSERT_GE(buttons.size(), 2) << c.box;
    for (QQuickItem* b : buttons)
      EXPECT_EQ(drawnTextPx(b), drawnTextPx(buttons.first()))
          << c.box << ": \"" << b->property("text").toString().toStdString() << "\" beside \""
          << buttons.first()->property("text").toString().toStdString() << "\"";
    // The component lives for one turn of the loop, so the dialog made from it is closed, and the
    // closing settled, before it goes.
    session->dismiss();
    settle();
  }
}

}  // namespace
}  // namespace parlivo
