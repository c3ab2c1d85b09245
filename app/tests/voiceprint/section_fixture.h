// The voiceprint section shown offscreen over a core (fake or real), with helpers that answer
// its dialogs and read what it shows.
#pragma once

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "core_client/core_client.h"
#include "fake_platform.h"
#include "speakers/speaker_groups.h"
#include "test_support.h"
#include "theme/theme_flag.h"
#include "theme/tokens.h"
#include "voiceprint/voiceprint_section_state.h"

namespace parlivo::testing {

class SectionView {
 public:
  SectionView() {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    window_.resize(420, 700);
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  ~SectionView() {
    delete item_;
    ThemeFlag::setLight(false);
  }

  // Shows the section of `state` in the window.
  void show(VoiceprintSectionState* state) {
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/VoiceprintSection.qml")));
    item_ = qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{QStringLiteral("section"), QVariant::fromValue(state)}}));
    ASSERT_TRUE(item_) << component.errorString().toStdString();
    item_->setParentItem(window_.contentItem());
    item_->setX(10);
    item_->setY(10);
    item_->setWidth(400);
  }

  QQuickItem* item(const QString& name, QQuickItem* under = nullptr) const {
    QQuickItem* from = under ? under : window_.contentItem();
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = item(name, child)) return found;
    return nullptr;
  }
  int count(const QString& name, QQuickItem* under = nullptr) const {
    QQuickItem* from = under ? under : window_.contentItem();
    int n = from->objectName() == name && from->isVisible() ? 1 : 0;
    for (QQuickItem* child : from->childItems()) n += count(name, child);
    return n;
  }
  // Waits for the dialog box of that name and calls one of its functions.
  bool answer(const QString& box, const char* method, const QVariant& argument = QVariant()) {
    if (!waitUntil([&] { return item(box) != nullptr; })) return false;
    QQuickItem* found = item(box);
    return argument.isValid() ? QMetaObject::invokeMethod(found, method, Q_ARG(QVariant, argument))
                              : QMetaObject::invokeMethod(found, method);
  }
  bool noDialog() {
    return waitUntil([&] { return item("dialogRoute") == nullptr && !anyBox(); });
  }
  bool anyBox() const {
    for (const char* n : {"confirmPromptBox", "voiceprintRenameBox", "voiceprintGroupsBox"})
      if (item(n)) return true;
    return false;
  }
  // The window's background follows the theme, as the settings card does.
  void screenshot(const QString& file) {
    window_.setColor(Tokens::color(Tokens::Role::Surface));
    QTest::qWait(50);
    window_.grabWindow().save(screenshotDir() + "/" + file);
  }

  QQmlEngine engine_;
  QQuickWindow window_;
  QQuickItem* item_ = nullptr;
};

}  // namespace parlivo::testing
