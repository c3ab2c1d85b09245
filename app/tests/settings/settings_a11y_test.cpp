// The settings panel, its voiceprint section, the speaker editor, the onboarding overlay and the
// diagnostics section on a real display over AT-SPI: every field, choice and button found by
// role and name, and one setting changed through it and saved.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "a11y_probe.h"
#include "asr/asr_provider_table.h"
#include "audio/audio_service.h"
#include "overlay_area.h"
#include "settings/settings_panel.h"
#include "settings_fixture.h"
#include "speaker_editor/speaker_editor_state.h"
#include "transcript/transcript_controller.h"
#include "webhook/webhook_push.h"

namespace parlivo::testing {
namespace {

using Control = std::pair<QString, QString>;  // role, name

// Puts the settings fixture's services behind a real, active window and reads the result back
// through the accessibility bus. Tests open a panel into the overlay area, find and operate
// controls by role and name, then compare with the panel's state or with what was saved.
class SettingsAccessibility : public SettingsFixture {
 protected:
  void SetUp() override {
    // A failed ASSERT inside the helper only leaves the helper, so the wrapper is needed to stop
    // the set-up here too.
    ASSERT_NO_FATAL_FAILURE(makeOverlayArea(engine_, window_, QSize(420, 860), "import QtQuick\nItem {}", area_));
    window_.show();
    ASSERT_TRUE(waitUntil([&] { return window_.isExposed(); }));
    window_.requestActivate();
    // The window must be exposed and then active before a test starts, since the controls are
    // operated as on a user's desktop.
    ASSERT_TRUE(waitUntil([&] { return window_.isActive(); }));
  }
  // The fixture owns the loaded item and deletes it before the area, window and engine go. A test
  // whose item deletes itself must set the pointer to null first, or it would be deleted twice.
  void TearDown() override { delete item_; }

  // Every control is listed with its role and name; the whole list is printed when one is not.
  void expectControls(const QList<Control>& expected) {
    // The list must not be empty, as its first entry is looked up alone. If that one is missing
    // the function stops, which avoids one failure for each remaining control.
    ASSERT_TRUE(A11yProbe::find(expected.first().first, expected.first().second))
        << QJsonDocument(A11yProbe::list()).toJson().toStdString();
    // Taken once, so all controls are checked against the same state of the screen.
    const QJsonArray listed = A11yProbe::list();
    for (const Control& c : expected)
      EXPECT_TRUE(listed.contains(QJsonArray{c.first, c.second}))
          << c.first.toStdString() << " \"" << c.second.toStdString() << "\"\n"
          << QJsonDocument(listed).toJson().toStdString();
  }
  // Every text a screen reader can read of the control and below it.
  static QStringList readable(const QString& role, const QString& name) {
    QStringList out;
    for (const QJsonValue& v : A11yProbe::describe(role, name)["subtree"].toArray()) out << v.toString();
    return out;
  }
  // Reads the state as published on the bus, not the QML property, so it fails if a control looks
  // checked but doesn't say so.
  static bool checked(const QString& role, const QString& name) {
    return A11yProbe::describe(role, name)["states"].toArray().contains("checked");
  }
  // Properties are given at creation, so bindings and required properties have them from the
  // start. Failure is reported with EXPECT because ASSERT can't be used in a function that returns
  // a value; callers get null then.
  QQuickItem* load(const char* file, const QVariantMap& props) {
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/") + file));
    item_ = qobject_cast<QQuickItem*>(component.createWithInitialProperties(props));
    EXPECT_TRUE(item_) << component.errorString().toStdString();
    if (item_) {
      item_->setParentItem(area_.get());
      item_->setSize(area_->size());
    }
    return item_;
  }

  QQmlEngine engine_;
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> area_;
  QQuickItem* item_ = nullptr;
};

TEST_F(SettingsAccessibility, EveryControlOfTheSettingsAndOneSettingChangedAndSaved) {
  writeFile(configPath(), R"({"tingwu":{"sourceLanguage":"cn"}})");
  // The reply is prepared before the panel opens, because opening is what requests the
  // voiceprints.
  fake_->reply(QStringLiteral("api::diarize::list_voiceprints"),
               json::array({{{"id", 1}, {"name", "王老师"}, {"dim", 80}, {"groups", "数学"}}}));
  await(hotwords_.add("Parlivo"));
  bridge_.set(17321, 0, "ws://127.0.0.1:17321#ABC234");
  item_ = openSettingsPanel(area_.get(), services());
  ASSERT_TRUE(item_);
  SettingsPanelState* state = settingsPanelState(item_);
  // The panel's own loading and the voiceprint list are waited for separately. The controls for a
  // remembered person exist only once that list has arrived.
  ASSERT_TRUE(waitUntil([&] { return !state->loading() && !state->voiceprints()->list().isEmpty(); }));

  // Buttons that repeat for each person or hotword carry that entry's name, so a screen reader
  // user can tell one delete button from another.
  expectControls({
      {"push button", "关闭"},
      {"combo box", "默认语言"},
      {"combo box", "翻译目标语言"},
      {"radio button", "仅整句"},
      {"radio button", "含半句"},
      {"check box", "说话人分离"},
      {"radio button", "开"},
      {"radio button", "关"},
      {"text", "自定义提示词（/自定义 时使用）"},
      {"text", "推送到群（飞书 / Slack 机器人地址）"},
      {"push button", "复制连接串"},
      {"push button", "一键配对"},
      {"radio button", "深色"},
      {"radio button", "浅色"},
      {"radio button", "跟随系统"},
      {"radio button", "轻"},
      {"radio button", "中"},
      {"radio button", "重"},
      {"text", "姓名"},
      {"push button", "录音并记住"},
      {"check box", "全部"},
      {"check box", "数学"},
      {"push button", "分组 王老师"},
      {"push button", "重命名 王老师"},
      {"push button", "删除 王老师"},
      {"push button", "备份名单"},
      {"push button", "导入名单"},
      {"push button", "清空名单"},
      {"text", "热词"},
      {"push button", "添加"},
      {"push button", "删除热词 Parlivo"},
      {"push button", "完成"},
      {"label", "未连接"},
      {"label", "修改会在关闭时自动保存并生效"},
  });

  // Choices and check boxes read whether they are on.
  EXPECT_TRUE(checked("radio button", "含半句"));
  EXPECT_FALSE(checked("radio button", "仅整句"));
  EXPECT_FALSE(checked("check box", "说话人分离")) << "not in the configuration: off";
  EXPECT_TRUE(checked("check box", "全部")) << "no group chosen";
  EXPECT_FALSE(checked("check box", "数学"));
  EXPECT_TRUE(A11yProbe::press("check box", "数学"));
  // Choosing a group takes the mark off "全部", which stands for no group chosen rather than being a
  // group itself.
  ASSERT_TRUE(waitUntil([&] { return state->voiceprints()->activeGroups() == QStringList{"数学"}; }));
  EXPECT_TRUE(checked("check box", "数学"));
  EXPECT_FALSE(checked("check box", "全部"));

  // Choose "仅整句", type the webhook address, and close with "完成": both are saved.
  EXPECT_TRUE(A11yProbe::press("radio button", "仅整句"));
  // Each change is awaited in the panel's state before going on, since a press through the bus may
  // return before the state has followed.
  ASSERT_TRUE(waitUntil([&] { return state->outputLevel() == 1; }));
  EXPECT_TRUE(checked("radio button", "仅整句"));
  EXPECT_FALSE(checked("radio button", "含半句"));
  EXPECT_TRUE(
      A11yProbe::setText("text", "推送到群（飞书 / Slack 机器人地址）", "https://hooks.slack.com/services/T0/B0/x"));
  ASSERT_TRUE(waitUntil([&] { return state->webhookText() == "https://hooks.slack.com/services/T0/B0/x"; }))
      << state->webhookText().toStdString();
  EXPECT_TRUE(A11yProbe::press("push button", "完成"));
  ASSERT_TRUE(waitUntil([&] { return events_.contains("close"); }));
  // The two settings are saved in different places: the output level goes into the configuration
  // file, the webhook address into the preferences.
  EXPECT_EQ(writtenConfig()["tingwu"]["outputLevel"], 1);
  EXPECT_EQ(platform_.prefs.value(kWebhookKey).toString(), "https://hooks.slack.com/services/T0/B0/x");
}

// Each drop-down reads the language it shows; an entry chosen through the bus is read back,
// saved, and shown again at every opening, for both providers' tables.
TEST_F(SettingsAccessibility, TheDropDownsReadTheirLanguageAndAChoiceIsSavedAndShownAgain) {
  // One drop-down's name, the label it shows at first, the label to choose, and the language code
  // expected in the saved file.
  struct Choice {
    QString combo, before, chosen, code;
  };
  struct Case {
    const char* what;
    QByteArray config;
    QList<Choice> choices;  // entries whose labels no other list holds
  };
  // The first case has no translation target, so that drop-down starts at "不翻译". The second
  // replaces a stored target: "en" goes and only "hi" remains.
  const Case cases[] = {
      {"Tingwu",
       R"({"provider":"tingwu","tingwu":{"sourceLanguage":"cn"}})",
       {{"默认语言", "中文", "粤语", "yue"}, {"翻译目标语言", "不翻译", "Deutsch", "de"}}},
      {"Qwen",
       R"({"qwen":{"apiKey":"k"},"tingwu":{"sourceLanguage":"ja","translationTargets":["en"]}})",
       {{"默认语言", "日本語", "泰语（ไทย）", "th"}, {"翻译目标语言", "English", "हिन्दी", "hi"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(configPath(), c.config);
    // Without this, the "close" left by the previous case would satisfy the wait below before this
    // panel has closed.
    events_.clear();
    // Drops the previous panel and builds a new one, so what it shows comes from the saved
    // configuration and not from old state. Deleting null on the first pass does nothing.
    auto openPanel = [&] {
      delete item_;
      item_ = openSettingsPanel(area_.get(), services());
      ASSERT_TRUE(item_);
      SettingsPanelState* state = settingsPanelState(item_);
      ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
      ASSERT_TRUE(A11yProbe::find("combo box", "默认语言"));
    };
    ASSERT_NO_FATAL_FAILURE(openPanel());
    for (const Choice& choice : c.choices) {
      SCOPED_TRACE(choice.combo.toStdString());
      // It reads its language; the list opens, the entry is pressed, and it reads the new one.
      auto on = [&](const char* op, const QString& role, const QString& name) {
        return QJsonObject{{"op", op}, {"role", role}, {"name", name}};
      };
      // Both steps wait on the same drop-down and differ only in the text they expect, the old
      // label or the new one.
      QJsonObject before = on("waitRead", "combo box", choice.combo), after = before;
      before["text"] = choice.before;
      after["text"] = choice.chosen;
      QString error;
      // The five steps go through a single probe run and come back in the same order, so r[2] is
      // the wait for the list entry. The size check protects the indexing when a run ends early.
      const QJsonArray r =
          A11yProbe::run({before, on("press", "combo box", choice.combo), on("waitFor", "list item", choice.chosen),
                          on("press", "list item", choice.chosen), after},
                         &error);
      ASSERT_EQ(r.size(), 5) << error.toStdString();
      EXPECT_TRUE(r[0]["ok"].toBool()) << QJsonDocument(r[0].toObject()).toJson().toStdString();
      EXPECT_TRUE(r[1]["ok"].toBool()) << "the list opens";
      ASSERT_TRUE(r[2]["ok"].toBool()) << QJsonDocument(A11yProbe::list("list item")).toJson().toStdString();
      EXPECT_TRUE(r[3]["ok"].toBool());
      EXPECT_TRUE(r[4]["ok"].toBool()) << QJsonDocument(r[4].toObject()).toJson().toStdString();
      // Reading the new label isn't enough: the old one must be gone, or a screen reader would
      // announce both.
      EXPECT_FALSE(r[4]["subtree"].toArray().contains(choice.before));
    }
    ASSERT_TRUE(A11yProbe::press("push button", "完成"));
    ASSERT_TRUE(waitUntil([&] { return events_.contains("close"); }));
    // The language choices are stored under "tingwu" in both cases, even when the Qwen table
    // supplied the labels. Targets are an array with the one chosen code.
    const Json tingwu = writtenConfig()["tingwu"];
    EXPECT_EQ(tingwu["sourceLanguage"], c.choices[0].code.toStdString());
    EXPECT_EQ(tingwu["translationTargets"], Json::array({c.choices[1].code.toStdString()}));

    // Opened again without rewriting the file, so the labels can only be right if the saved codes
    // map back to the same entries.
    ASSERT_NO_FATAL_FAILURE(openPanel());
    for (const Choice& choice : c.choices)
      EXPECT_TRUE(readable("combo box", choice.combo).contains(choice.chosen))
          << "reopened: " << readable("combo box", choice.combo).join(" | ").toStdString();
  }
}

TEST_F(SettingsAccessibility, TheSpeakerEditorsControls) {
  FakePreferences prefs;
  TranscriptController tc(*core_, clock_, prefs, makeAsrEventReaders());
  // One history sentence from a remote speaker gives the controller an entry to edit. The same
  // speaker id is used below to resolve the speaker's configuration, which ties the two together.
  HistoryRow row;
  row.source = SpeakerTag::Others;
  row.sentenceIndex = 1000;
  row.original = "预算还差二十万。";
  row.speakerId = row.localLabel = QString("spk-1");
  tc.loadHistory({row});
  SpeakerEditorArgs args;
  args.speaker = speakers_.resolve(SpeakerTag::Others, QString("spk-1"));
  args.config = &speakers_;
  args.controller = &tc;
  args.core = core_;
  args.entries = {tc.entries().front()};
  args.entry = tc.entries().front();
  bool closed = false;
  args.onClose = [&] { closed = true; };
  auto shown = showSpeakerEditor(area_.get(), args);
  expectControls({
      {"push button", "选择已记住的人"},
      {"text", "说话人名称"},
      {"push button", "取消"},
      {"push button", "完成"},
      {"text", "说话内容（可编辑修正）"},
      {"radio button", "颜色 " + Tokens::remoteColors().first().name},
      {"push button", "记住「说话人 A」的声音"},
  });
  // The speaker's colour is the checked swatch; pressing another checks it instead.
  const QList<NamedColor> colours = Tokens::remoteColors();
  // All swatches are read, not just up to the first match, so a second checked one is caught. −1
  // means none found yet.
  int current = -1;
  for (int i = 0; i < colours.size(); ++i)
    if (checked("radio button", "颜色 " + colours[i].name)) {
      EXPECT_EQ(current, -1) << "one swatch only";
      current = i;
    }
  ASSERT_GE(current, 0) << "no swatch reads as checked";
  // The next colour, wrapping to the first after the last, so it differs from the current one as
  // long as there are at least two.
  const QString other = "颜色 " + colours[(current + 1) % colours.size()].name;
  EXPECT_TRUE(A11yProbe::press("radio button", other));
  EXPECT_TRUE(waitUntil([&] { return checked("radio button", other); }));
  EXPECT_FALSE(checked("radio button", "颜色 " + colours[current].name));
  EXPECT_TRUE(A11yProbe::setText("text", "说话人名称", "陈总"));
  // The remember button's name contains the speaker's name. Waiting for it to change shows that
  // the typed text has reached the editor before "完成" is pressed.
  ASSERT_TRUE(waitUntil([&] { return A11yProbe::find("push button", "记住「陈总」的声音"); }));
  EXPECT_TRUE(A11yProbe::press("push button", "完成"));
  await(std::move(shown));
  EXPECT_TRUE(closed);
  // The speaker is held through a pointer, so the editor's change is visible in the arguments kept
  // here.
  EXPECT_EQ(args.speaker->name, "陈总");
}

TEST_F(SettingsAccessibility, OnboardingAndDiagnostics) {
  QQuickItem* overlay = load("OnboardingOverlay.qml", {});
  ASSERT_TRUE(overlay);
  expectControls({
      {"push button", "去授权 通知（异常时右上角提醒，可选）"},
      {"label", "麦克风（转写“我”的声音） 已授权"},
      {"label", "屏幕与系统音频（转写“对方”） 已授权"},
      {"push button", "开始使用"},
  });
  int done = 0;
  // The string form of connect is used because done() is declared in QML and has no C++ member to
  // point to. deleteLater leaves the deletion to the event loop, after the signal has been
  // delivered.
  QObject::connect(overlay, SIGNAL(done()), overlay, SLOT(deleteLater()));
  QObject::connect(overlay, &QObject::destroyed, [&] { ++done; });
  EXPECT_TRUE(A11yProbe::press("push button", "开始使用"));
  ASSERT_TRUE(waitUntil([&] { return done == 1; }));
  // The overlay has deleted itself by now; clearing the pointer keeps TearDown from deleting it
  // again.
  item_ = nullptr;

  AudioService audio(core_);
  // The service is passed as a plain QObject pointer, the form in which QML takes an object
  // property. Both level labels are expected at 0.000, as the test starts no capture.
  load("DiagPanel.qml", {{"audio", QVariant::fromValue(static_cast<QObject*>(&audio))}});
  expectControls({
      {"label", "我 · 麦克风 0.000"},
      {"label", "对方 · 系统声音 0.000"},
      {"label", "识别输入 16 kHz · 单声道（采集后本地降混/重采样，双路各自独立任务）"},
  });
}

}  // namespace
}  // namespace parlivo::testing
