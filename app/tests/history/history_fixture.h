// A real session store in a temporary HOME, seeded through the core as the live panel stores
// lines (with their stored-line prefixes), and the history panel shown offscreen over it.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <optional>

#include "core_client/core_client.h"
#include "core_client/native_core_binding.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "history/history_panel.h"
#include "overlay_area.h"
#include "test_support.h"
#include "theme/theme_flag.h"

namespace parlivo::testing {

struct SeedLine {
  SpeakerTag tag;
  int index;
  int timeMs;
  QString original;
  QString translation;
  std::optional<QString> speakerId;
  std::optional<QString> speakerName;
};

// The meeting that the export, panel and AI tests read: speech of both channels, a segment
// marker (with a translation that is never written), a translated far-side line, a screenshot
// with and one without recognised text, a note, a question and an answer.
inline QList<SeedLine> weeklyMeeting() {
  using T = SpeakerTag;
  return {
      {T::SelfSpeaker, 1000, 1200, "大家好，我们开始吧。", "", std::nullopt, std::nullopt},
      {T::SelfSpeaker, 2000, 4800, "先看预算。", "", std::nullopt, std::nullopt},
      {T::Others, 1'000'000'000, 6000, "[分段] 预算讨论", "Budget", std::nullopt, std::nullopt},
      {T::Others, 1000, 9500, "预算还差二十万。", "We are 200k short.", "spk-2", std::nullopt},
      {T::Others, 1'000'000'001, 12000,
       "[截图] /home/alice/.local/share/Parlivo/screenshots/7/1700000000000.png\n第三季度预算表", "", std::nullopt,
       std::nullopt},
      {T::Others, 1'000'000'002, 15000, "[笔记] 会后发纪要", "", std::nullopt, std::nullopt},
      {T::Others, 1'000'000'003, 65000, "[提问] 预算是多少？", "", std::nullopt, std::nullopt},
      {T::Others, 1'000'000'004, 65000, "[AI] 预算缺口为 **二十万**。", "", std::nullopt, std::nullopt},
      {T::Others, 1'000'000'005, 70000, "[截图] /home/alice/.local/share/Parlivo/screenshots/7/1700000005000.png", "",
       std::nullopt, std::nullopt},
  };
}

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : core_(std::make_shared<CoreClient>(NativeCoreBinding::open())) { await(core_->initApp()); }

  // A stored session with these lines, written one after the other.
  qint64 seed(const QString& title, const QList<SeedLine>& lines) {
    const qint64 id = await(core_->beginSession(title));
    EXPECT_GT(id, 0);
    for (const SeedLine& l : lines)
      await(core_->saveTranscript(id, HistoryRow{l.tag, l.index, l.timeMs, l.original, l.translation, l.speakerId,
                                                 l.speakerName, l.speakerId}));
    return id;
  }

  SessionInfo listed(qint64 id) {
    for (const SessionInfo& s : await(core_->listSessions(200)))
      if (s.id == id) return s;
    ADD_FAILURE() << "session " << id << " not listed";
    return {};
  }

  TempHome home_;
  std::shared_ptr<CoreClient> core_;
};

// The panel in an offscreen window over the real store.
class PanelFixture : public StoreFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(makeOverlayArea(engine_, window_, QSize(420, 760),
                                            "import QtQuick\nItem { objectName: \"livePanel\" }", area_));
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  void TearDown() override {
    delete panel_;
    ThemeFlag::setLight(false);
  }

  HistoryServices services() {
    HistoryServices s;
    s.core = core_;
    s.platform = &platform_;
    s.clock = &clock_;
    s.toast = [this](const QString& message, bool ok) { toasts_ << (ok ? "ok:" : "fail:") + message; };
    s.close = [this] { closed_ = true; };
    s.showScreenshotViewer = [this](const QString& path, const QStringList& paths, int index) {
      viewerPath_ = path;
      viewerPaths_ = paths;
      viewerIndex_ = index;
    };
    s.showScreenshotGallery = [this](const QList<history::ScreenshotShot>& shots) { gallery_ = shots; };
    return s;
  }

  // Opens the panel and waits for its session list.
  HistoryPanelState* open(HistoryServices s) {
    panel_ = openHistoryPanel(area_.get(), std::move(s));
    EXPECT_TRUE(panel_);
    if (!panel_) return nullptr;
    HistoryPanelState* state = historyPanelState(panel_);
    EXPECT_TRUE(waitUntil([&] { return !state->loading(); }));
    return state;
  }
  HistoryPanelState* open() { return open(services()); }

  QQuickItem* root() const { return panel_; }

  QQuickItem* item(const QString& name, QQuickItem* under = nullptr) const {
    QQuickItem* from = under ? under : window_.contentItem();
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = item(name, child)) return found;
    return nullptr;
  }
  QList<QQuickItem*> items(const QString& name, QQuickItem* under = nullptr) const {
    QList<QQuickItem*> found;
    QQuickItem* from = under ? under : window_.contentItem();
    if (from->objectName() == name && from->isVisible()) found << from;
    for (QQuickItem* child : from->childItems()) found << items(name, child);
    return found;
  }

  void screenshot(const QString& name) {
    QTest::qWait(80);
    const QImage image = window_.grabWindow();
    ASSERT_FALSE(image.isNull());
    QDir().mkpath(screenshotDir());
    ASSERT_TRUE(image.save(screenshotDir() + u'/' + name));
  }

  FakePlatform platform_;
  FakeClock clock_{QDateTime(QDate(2026, 3, 14), QTime(9, 30))};
  QQmlEngine engine_;
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> area_;
  QQuickItem* panel_ = nullptr;
  QStringList toasts_;
  bool closed_ = false;
  QString viewerPath_;
  QStringList viewerPaths_;
  int viewerIndex_ = -1;
  QList<history::ScreenshotShot> gallery_;
};

}  // namespace parlivo::testing
