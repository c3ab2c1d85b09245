// The speaker editor: renaming by label across the transcript, correcting a turn's text (with
// the question before more than 3 entries are merged), the user's own speaker, colours, picking
// a stored name, enrolling the voice and its outcomes, Enter, and the line about a name typed
// but never applied.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "asr/asr_provider_table.h"
#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "overlay_area.h"
#include "parlivo/log.h"
#include "speaker_editor/speaker_editor_state.h"
#include "speakers/speaker_config.h"
#include "test_support.h"
#include "theme/theme_flag.h"
#include "theme/tokens.h"
#include "transcript/transcript_controller.h"

namespace parlivo::testing {
namespace {

using T = SpeakerTag;
// These strings are the keys under which the fake binding files its canned replies and recorded
// calls. A misspelt one would let an expected count of 0 pass without testing anything.
const QString kSave = QStringLiteral("api::storage::save_transcript");
const QString kDelete = QStringLiteral("api::storage::delete_transcript");
const QString kRange = QStringLiteral("api::diarize::enroll_speaker_range");
const QString kLabel = QStringLiteral("api::diarize::enroll_speaker");
const QString kList = QStringLiteral("api::diarize::list_voiceprints");

// The sentence index doubles as the time, and the one label fills both label fields. Passing
// std::nullopt gives a row without any label, and no row starts with a speaker name of its own.
HistoryRow row(T tag, int index, const char* text, std::optional<QString> label) {
  HistoryRow r;
  r.source = tag;
  r.sentenceIndex = index;
  r.timeMs = index;
  r.original = QString::fromUtf8(text);
  r.speakerId = label;
  r.localLabel = label;
  return r;
}

// Each test gets a fresh transcript, speaker registry and window. Most tests drive the editor's
// state object directly and call its coroutines, while a few open the real dialog in the same
// window. Toasts and closes are only recorded, so a test can tell a form that stayed open (closes_
// unchanged) from one that finished.
class SpeakerEditorTest : public ::testing::Test {
 protected:
  SpeakerEditorTest() {
    tc_.setSessionId(7);
    // Tests address these rows by load position: 0, 2, 3 and 4 carry spk-1, 1 carries spk-2, 5 is
    // the user's own line and 6 has no label. Reordering them breaks nearly every expectation
    // below.
    tc_.loadHistory({row(T::Others, 1000, "第一句。", "spk-1"), row(T::Others, 2000, "第二句。", "spk-2"),
                     row(T::Others, 3000, "第三句。", "spk-1"), row(T::Others, 4000, "第四句。", "spk-1"),
                     row(T::Others, 5000, "第五句。", "spk-1"), row(T::SelfSpeaker, 1000, "我说的。", std::nullopt),
                     row(T::Others, 6000, "没有标签。", std::nullopt)});
    // This is the first label the registry sees, so it takes id s1. Tests that call
    // config_.rename("s1", ...) rely on that.
    s1_ = config_.resolve(T::Others, QString("spk-1"));
    makeOverlayArea(engine_, window_, QSize(420, 640), "import QtQuick\nItem { anchors.fill: parent }", area_);
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    FakeClock::settle();
    // Calls made while setting up are dropped once they have settled, so that a test can expect no
    // calls at all or read the first recorded one as its own.
    fake_->clearCalls();
  }
  // The theme flag is static and outlives the fixture. Resetting it here keeps a test that stops
  // halfway in the light theme from affecting the next one.
  ~SpeakerEditorTest() override { ThemeFlag::setLight(false); }

  // The index is the current position, not a stable identity: once a merge has deleted entries,
  // later ones move up.
  EntryRef entry(int i) const { return tc_.entries()[size_t(i)]; }
  // The callbacks capture the fixture, so an editor must not outlive the test body. The "ok:" or
  // "warn:" prefix lets one string comparison check both the wording and the kind of a toast. Only
  // the far side can count as listening, and only while listening_ is set.
  SpeakerEditorArgs args(SpeakerRef speaker, QList<EntryRef> entries, EntryRef anchor) {
    SpeakerEditorArgs a;
    a.speaker = std::move(speaker);
    a.config = &config_;
    a.controller = &tc_;
    a.core = core_;
    a.entries = std::move(entries);
    a.entry = std::move(anchor);
    a.onToast = [this](const QString& m, bool ok) { toasts_ << (ok ? "ok:" : "warn:") + m; };
    a.onClose = [this] { ++closes_; };
    a.isListening = [this](SpeakerTag tag) { return tag == T::Others && listening_; };
    return a;
  }
  // Builds the state without the form itself, but attaches the area, so the question and pick
  // boxes it opens can be found in the test window.
  std::unique_ptr<SpeakerEditorState> editor(SpeakerRef speaker, QList<EntryRef> entries, EntryRef anchor) {
    auto e = std::make_unique<SpeakerEditorState>(args(std::move(speaker), std::move(entries), std::move(anchor)));
    e->attachView(area_.get());
    return e;
  }
  // Searches depth first and returns the first visible item of that name, or null. Hidden items
  // don't match, which makes this usable as a polling condition for a box that has yet to appear.
  QQuickItem* item(const QString& name, QQuickItem* under = nullptr) const {
    QQuickItem* from = under ? under : window_.contentItem();
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = item(name, child)) return found;
    return nullptr;
  }
  // Waits for the box, then calls its method by name. False means that the box never came or that
  // it has no such method; true says nothing about what the answer led to.
  bool answer(const QString& box, const char* method) {
    if (!waitUntil([&] { return item(box) != nullptr; })) return false;
    return QMetaObject::invokeMethod(item(box), method);
  }
  QStringList texts() const {
    QStringList out;
    for (const EntryRef& e : tc_.entries()) out << e->text;
    return out;
  }
  void screenshot(const QString& file) {
    // The background follows the current theme, and the wait after it gives the window time to
    // paint before it is grabbed.
    window_.setColor(ThemeFlag::isLight() ? QColor(0xF5F8F9FC) : QColor(0xCC1A1E28));
    QTest::qWait(50);
    window_.grabWindow().save(screenshotDir() + "/" + file);
  }

  std::shared_ptr<FakeCoreBinding> fake_ = std::make_shared<FakeCoreBinding>();
  std::shared_ptr<CoreClient> core_ = std::make_shared<CoreClient>(fake_);
  FakeClock clock_;
  FakePreferences prefs_;
  // Built from core_, clock_ and prefs_, which must therefore stay declared above it: members are
  // constructed in declaration order and destroyed in reverse.
  TranscriptController tc_{*core_, clock_, prefs_, makeAsrEventReaders()};
  SpeakerConfig config_;
  SpeakerRef s1_;
  QQmlEngine engine_;
  QQuickWindow window_;
  // Declared after the engine and the window so that it is destroyed before them.
  std::unique_ptr<QQuickItem> area_;
  QStringList toasts_;
  int closes_ = 0;
  bool listening_ = true;  // the far side's diarizer runs
};

// Only entry 0 is handed to the editor, yet entries 2 to 4 must change as well: the rename spreads
// by label, not by the list of entries. The spaces around the typed name must not reach the
// registry or the transcript.
TEST_F(SpeakerEditorTest, ARenameFromOneLineNamesEveryLineOfItsLabel) {
  auto e = editor(s1_, {entry(0)}, entry(0));
  EXPECT_EQ(e->nameText(), "说话人 A");
  e->setNameText("  张三 ");
  await(e->_save());
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(s1_->name, "张三");
  EXPECT_EQ(s1_->avatar, "张");
  EXPECT_EQ(e->lastName(), "张三");
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(entry(i)->speakerName, "张三") << i;
  EXPECT_FALSE(entry(1)->speakerName.has_value()) << "another label";
  EXPECT_EQ(tc_.labelNames().value("spk-1"), "张三");
  FakeClock::settle();
  QSet<int> stored;
  // Argument 7 of a save is the speaker's name and argument 2 the sentence index. Collecting the
  // indexes in a set leaves the order of the saves and any repeats out of the comparison.
  for (const json& a : fake_->argsOf(kSave)) {
    EXPECT_EQ(a[7], "张三");
    stored.insert(a[2].get<int>());
  }
  EXPECT_EQ(stored, (QSet<int>{1000, 3000, 4000, 5000})) << "each renamed line is stored";
  EXPECT_EQ(fake_->count(kDelete), 0);
}

TEST_F(SpeakerEditorTest, EntriesWithoutALabelAreRenamedThemselvesOnly) {
  // Without a label the registry hands out the shared unknown speaker, so there is no label by
  // which a rename could spread to other lines.
  SpeakerRef x = config_.resolve(T::Others, std::nullopt);
  auto e = editor(x, {entry(6)}, entry(6));
  e->setNameText("访客");
  await(e->_save());
  EXPECT_EQ(entry(6)->speakerName, "访客");
  EXPECT_EQ(entry(1)->speakerName, std::nullopt);
}

TEST_F(SpeakerEditorTest, SavingWithNothingChangedOnlyCloses) {
  auto e = editor(s1_, {entry(0), entry(2)}, entry(2));
  // This is the initial text, the two lines joined by a newline, with a space at either end.
  // Trimmed, it equals what was there, so the two entries must be neither merged nor stored.
  e->setContentText(" 第一句。\n第三句。 ");
  await(e->_save());
  EXPECT_EQ(closes_, 1);
  FakeClock::settle();
  EXPECT_TRUE(fake_->calls().isEmpty());
  EXPECT_EQ(s1_->name, "说话人 A");
}

TEST_F(SpeakerEditorTest, TextCorrectionRules) {
  // One line, opened from its edit mark: replaced without a question.
  auto single = editor(s1_, {entry(0)}, entry(0));
  single->setContentText("改正的第一句。");
  await(single->_save());
  EXPECT_EQ(entry(0)->text, "改正的第一句。");
  EXPECT_EQ(tc_.entries().size(), 7u);
  // Three lines: merged into one without a question.
  auto three = editor(s1_, {entry(2), entry(3), entry(4)}, entry(4));
  EXPECT_EQ(three->initialContent(), "第三句。\n第四句。\n第五句。");
  three->setContentText("合并后的三句。");
  // Three entries are the most that merge without a question. Seven entries minus the two that go
  // leaves the five texts expected next.
  await(three->_save());
  EXPECT_EQ(texts(), (QStringList{"改正的第一句。", "第二句。", "合并后的三句。", "我说的。", "没有标签。"}));
  // The count runs across both editors, one close for each save.
  EXPECT_EQ(closes_, 2);
}

TEST_F(SpeakerEditorTest, MergingMoreThanThreeEntriesAsksFirst) {
  auto e = editor(s1_, {entry(0), entry(2), entry(3), entry(4)}, entry(4));
  e->setNameText("李四");
  e->setContentText("一整段。");
  // The save can't be awaited yet, because it waits for the answer to the question. The task is
  // kept, the box is answered, and only then is it awaited.
  auto first = e->_save();
  ASSERT_TRUE(waitUntil([&] { return item("confirmPromptBox") != nullptr; }));
  EXPECT_EQ(item("confirmPromptBox")->property("title"), "合并并删除其余句子？");
  EXPECT_EQ(item("confirmPromptBox")->property("message"),
            "这一段包含 4 条转写。保存会用编辑后的文字替换为一条，并删除其余 3 条。");
  EXPECT_EQ(item("confirmPromptBox")->property("confirmText"), "继续");
  screenshot("speaker-editor-merge-question.png");
  ASSERT_TRUE(answer("confirmPromptBox", "cancel"));
  await(std::move(first));
  EXPECT_EQ(closes_, 0) << "the form stays open";
  EXPECT_EQ(e->contentText(), "一整段。");
  EXPECT_EQ(entry(0)->speakerName, "李四") << "the rename stays applied";
  EXPECT_EQ(tc_.entries().size(), 7u);

  // The rename already took effect in the first attempt, so this save has only the text left to
  // apply, and it asks again.
  auto second = e->_save();
  ASSERT_TRUE(answer("confirmPromptBox", "confirm"));
  await(std::move(second));
  EXPECT_EQ(closes_, 1);
  // The merged text stands where the first of the four entries was, although the editor was opened
  // from the last one.
  EXPECT_EQ(texts(), (QStringList{"一整段。", "第二句。", "我说的。", "没有标签。"}));
  FakeClock::settle();
  // Four entries become one, so 4 - 1 = 3 are deleted from storage.
  EXPECT_EQ(fake_->count(kDelete), 3);
}

// The user's own speaker has a fixed name: typing is ignored, there are no colours and no
// enrolment, and picking a name returns before the stored list is even requested. Correcting the
// text still works.
TEST_F(SpeakerEditorTest, TheUsersOwnSpeaker) {
  SpeakerRef me = config_.resolve(T::SelfSpeaker, std::nullopt);
  auto e = editor(me, {entry(5)}, entry(5));
  EXPECT_TRUE(e->isSelf());
  e->setNameText("别的名字");
  EXPECT_EQ(e->nameText(), "麦克风") << "read-only";
  EXPECT_TRUE(e->swatches().isEmpty());
  EXPECT_FALSE(e->showEnrol());
  await(e->_pickExisting());
  EXPECT_EQ(fake_->count(kList), 0);
  EXPECT_TRUE(toasts_.isEmpty());
  e->setContentText("我改过的话。");
  await(e->_save());
  EXPECT_EQ(entry(5)->text, "我改过的话。");
  EXPECT_EQ(me->name, "麦克风");
}

TEST_F(SpeakerEditorTest, SwatchesFollowTheRemoteColours) {
  auto e = editor(s1_, {entry(0)}, entry(0));
  const QVariantList swatches = e->swatches();
  ASSERT_EQ(swatches.size(), Tokens::remoteColors().size());
  EXPECT_TRUE(swatches[0].toMap()["current"].toBool()) << "s1 carries the first palette colour";
  // A colour applies at once, without a save. The custom mark matters because it keeps the
  // registry from replacing the colour when a name arrives later.
  e->chooseColor(3);
  EXPECT_EQ(s1_->color, Tokens::remoteColors()[3].color);
  EXPECT_TRUE(s1_->colorCustom);
  EXPECT_TRUE(e->swatches()[3].toMap()["current"].toBool());
}

TEST_F(SpeakerEditorTest, EnrolmentUsesTheTypedName) {
  fake_->reply(kRange, true);
  auto e = editor(s1_, {entry(0)}, entry(0));
  EXPECT_TRUE(e->showEnrol());
  EXPECT_EQ(e->enrolLabel(), "记住「说话人 A」的声音");
  // The untouched default name, and a blank field, ask for a name first.
  QSignalSpy focus(e.get(), &SpeakerEditorState::focusName);
  await(e->_enrol());
  e->setNameText("  ");
  EXPECT_EQ(e->enrolLabel(), "记住这条的声音");
  await(e->_enrol());
  EXPECT_EQ(toasts_, (QStringList{"warn:先在上方输入姓名，再记住声音", "warn:先输入姓名，再记住声音"}));
  // Both attempts warn, but only one of them asks for the name field to be focused.
  EXPECT_EQ(focus.count(), 1);
  EXPECT_EQ(fake_->count(kRange) + fake_->count(kLabel), 0);

  // A typed name is the one on the button and the one enrolled, while the registry still holds
  // the default name.
  toasts_.clear();
  e->setNameText(" 王经理 ");
  EXPECT_EQ(e->enrolLabel(), "记住「王经理」的声音");
  await(e->_enrol());
  EXPECT_EQ(toasts_, QStringList{"ok:已记住「王经理」的声音"});
  ASSERT_EQ(fake_->count(kRange), 1);
  // The arguments are side, start, end and name. The range ends at 1000, the time entry 0 was
  // loaded with, and the name arrives without its surrounding spaces.
  EXPECT_EQ(fake_->argsOf(kRange)[0], json({"others", 0, 1000, "王经理"}));
  EXPECT_EQ(closes_, 1);
}

// Runs the two ways of enrolling against each other: first by a stretch of recorded time, then by
// the speaker's label when the stretch is refused or there is none. The label way needs the
// diarizer to be running, otherwise the form stays open with a warning.
TEST_F(SpeakerEditorTest, EnrolmentOutcomes) {
  config_.rename("s1", "王五");
  // Each of these entries gets a stretch of 2500 ms. Entry 3, for example, runs from 3000 to 5500.
  for (int i : {0, 2, 3}) {
    entry(i)->startMs = i * 1000;
    entry(i)->endMs = i * 1000 + 2500;
  }
  entry(4)->startMs = entry(4)->endMs = 9000;  // no stretch: not the target
  struct Case {
    const char* what;
    std::optional<bool> range;  // none: the core fails
    bool timed;
    bool listening;
    QString toast;
    int closes;
  };
  const QString stopped = "warn:会议进行中才能记住这条的声音：开始记录后再试";
  const Case cases[] = {
      {"stored", true, true, true, "ok:已记住「王五」的声音", 1},
      {"refused: asked by label", false, true, true, "ok:已请求记住「王五」的声音，听到这个人说话后保存", 1},
      {"no times: by label", true, false, true, "ok:已请求记住「王五」的声音，听到这个人说话后保存", 1},
      {"stopped: nobody hears the label", false, true, false, stopped, 0},
      {"stopped, no times", true, false, false, stopped, 0},
  };
  for (const Case& c : cases) {
    toasts_.clear();
    closes_ = 0;
    listening_ = c.listening;
    fake_->clearCalls();
    if (c.range) fake_->reply(kRange, *c.range);
    // The untimed cases pass entry 4 alone, whose start equals its end, so no range can be
    // requested.
    QList<EntryRef> list =
        c.timed ? QList<EntryRef>{entry(0), entry(2), entry(3), entry(4)} : QList<EntryRef>{entry(4)};
    auto e = editor(s1_, list, entry(4));
    e->setNameText("王五");
    await(e->_enrol());
    FakeClock::settle();
    EXPECT_EQ(toasts_, QStringList{c.toast}) << c.what;
    EXPECT_EQ(closes_, c.closes) << c.what;
    // The anchor, entry 4, has no stretch, so the target is entry 3, the last one in the list that
    // has: 3000 to 5500.
    if (c.timed) EXPECT_EQ(fake_->argsOf(kRange)[0], json({"others", 3000, 5500, "王五"})) << c.what;
    // This covers the stopped cases too: the label request is still sent there, and only the toast
    // and the open form differ.
    if (!c.range.value_or(false) || !c.timed)
      EXPECT_EQ(fake_->argsOf(kLabel)[0], json({"others", "spk-1", "王五"})) << c.what;
  }
}

TEST_F(SpeakerEditorTest, AnEnrolmentThatFailsTellsWhyAndStaysOpen) {
  config_.rename("s1", "王五");
  entry(0)->startMs = 1000;
  entry(0)->endMs = 4000;
  entry(0)->localLabel.reset();  // only the anchor's label counts
  // The range is refused and the missing label closes the other way. The stored list already holds
  // the typed name, which is the reason the toast must give.
  fake_->reply(kRange, false);
  fake_->reply(kList, json::array({{{"id", 1}, {"name", "王五"}, {"dim", 80}, {"groups", ""}}}));
  auto e = editor(s1_, {entry(0)}, entry(0));
  EXPECT_FALSE(e->showEnrol()) << "the anchor has no label";
  e->setNameText("王五");
  await(e->_enrol());
  EXPECT_EQ(toasts_, QStringList{"warn:这个名字已经属于另一个人"});
  EXPECT_EQ(closes_, 0);
}

TEST_F(SpeakerEditorTest, WithoutTheSpeakerModelTheEnrolmentIsRefusedAndTheFormStays) {
  config_.rename("s1", "王五");
  entry(0)->startMs = 1000;
  entry(0)->endMs = 4000;
  fake_->reply(QStringLiteral("api::diarize::speaker_model_status"),
               {{"ready", false}, {"modelPath", "/data/Parlivo/speaker.onnx"}, {"problem", "download speaker model"}});
  // The range call would succeed if it were made, so the zero count at the end shows that the
  // model check comes first.
  fake_->reply(kRange, true);
  auto e = editor(s1_, {entry(0)}, entry(0));
  e->setNameText("王五");
  await(e->_enrol());
  FakeClock::settle();
  EXPECT_EQ(toasts_, QStringList{"warn:没有说话人模型，不能记住声音"});
  // The whole story stays in the form: what is missing and where it goes.
  EXPECT_TRUE(e->enrolNote().startsWith("没有说话人模型，声音既不会被记住，也不会被认出来。"))
      << e->enrolNote().toStdString();
  EXPECT_TRUE(e->enrolNote().contains("/data/Parlivo/speaker.onnx"));
  EXPECT_TRUE(e->enrolNote().contains("ORVELLE_SPEAKER_MODEL"));
  EXPECT_EQ(closes_, 0);
  EXPECT_EQ(fake_->count(kRange) + fake_->count(kLabel), 0);

  // On screen: the note under the button, wrapped within the form.
  auto shown = showSpeakerEditor(area_.get(), args(s1_, {entry(0)}, entry(0)));
  ASSERT_TRUE(waitUntil([&] { return item("speakerEnrol") != nullptr; }));
  // This dialog has a state of its own, so the button must be pressed again to produce the note,
  // which has to match the one from the state above.
  QMetaObject::invokeMethod(item("speakerEnrol"), "clicked");
  ASSERT_TRUE(waitUntil([&] { return item("speakerEnrolNote") != nullptr; }));
  EXPECT_EQ(item("speakerEnrolNote")->property("text").toString(), e->enrolNote());
  EXPECT_LE(item("speakerEnrolNote")->width(), 360);
  screenshot("speaker-editor-no-model.png");
  QTest::keyClick(&window_, Qt::Key_Escape);
  await(std::move(shown));
}

TEST_F(SpeakerEditorTest, PickingAStoredName) {
  fake_->reply(kList, json::array());
  auto e = editor(s1_, {entry(0)}, entry(0));
  await(e->_pickExisting());
  EXPECT_EQ(toasts_, QStringList{"warn:名单还是空的：先改名字，再记住声音"});
  fake_->fail(kList, "storage unavailable");
  await(e->_pickExisting());
  EXPECT_EQ(toasts_.size(), 2) << "a failed listing counts as empty";

  fake_->reply(kList, json::array({{{"id", 1}, {"name", "陈总"}, {"dim", 80}, {"groups", "周会"}},
                                   {{"id", 2}, {"name", "Ann"}, {"dim", 80}, {"groups", "  "}}}));
  // Left pending while the box is open, since the pick completes only once the dialog has an
  // answer.
  auto pick = e->_pickExisting();
  ASSERT_TRUE(waitUntil([&] { return item("voiceprintPickRow") != nullptr; }));
  screenshot("speaker-editor-pick.png");
  QQuickItem* box = item("voiceprintPickBox");
  ASSERT_TRUE(box);
  // Hands the chosen name straight to the dialog's done method instead of clicking a row.
  QMetaObject::invokeMethod(box->property("dialog").value<QObject*>(), "done", Q_ARG(QVariant, QVariant("陈总")));
  await(std::move(pick));
  EXPECT_EQ(e->nameText(), "陈总");
  EXPECT_EQ(s1_->name, "说话人 A") << "applied only by 完成";
}

TEST_F(SpeakerEditorTest, ANameTypedButNeverAppliedIsLoggedWhenTheFormGoes) {
  LogCapture log;
  {
    // The inner block matters: the line is logged when the state is destroyed at its closing
    // brace, so the log is checked after it.
    auto e = editor(s1_, {entry(0)}, entry(0));
    e->setNameText("赵六");
  }
  EXPECT_TRUE(log.contains("[voiceprint] rename 说话人 A -> 赵六"));
  EXPECT_EQ(s1_->name, "说话人 A");
  log.clear();
  {
    auto e = editor(s1_, {entry(0)}, entry(0));
    e->setNameText("赵六");
    await(e->_save());
  }
  EXPECT_FALSE(log.contains("[voiceprint] rename"));
}

TEST_F(SpeakerEditorTest, TheDialogEnterSavesAndEscapeDiscards) {
  // Enter in the name field applies the name as 完成 does.
  auto shown = showSpeakerEditor(area_.get(), args(s1_, {entry(0), entry(2)}, entry(2)));
  ASSERT_TRUE(waitUntil([&] { return item("speakerNameField") != nullptr; }));
  QQuickItem* field = item("speakerNameField");
  // The name field must have focus as soon as the dialog opens, as the key presses below go to the
  // window without a click first.
  EXPECT_TRUE(field->hasActiveFocus());
  screenshot("speaker-editor-dark.png");
  ThemeFlag::setLight(true);
  screenshot("speaker-editor-light.png");
  ThemeFlag::setLight(false);
  field->setProperty("text", "周七");
  QTest::keyClick(&window_, Qt::Key_Return);
  await(std::move(shown));
  EXPECT_EQ(s1_->name, "周七");
  EXPECT_EQ(closes_, 1);

  // Escape closes without renaming.
  auto again = showSpeakerEditor(area_.get(), args(s1_, {entry(0)}, entry(0)));
  ASSERT_TRUE(waitUntil([&] { return item("speakerNameField") != nullptr; }));
  item("speakerNameField")->setProperty("text", "不要这个");
  QTest::keyClick(&window_, Qt::Key_Escape);
  await(std::move(again));
  EXPECT_EQ(s1_->name, "周七");
  // Escape also reports a close, which makes two in total, but the typed name is dropped.
  EXPECT_EQ(closes_, 2);
}

// The avatar is the first character as a reader sees it, in upper case, not the first QChar. A
// joined emoji, a surrogate pair and a letter with its combining accent must each stay whole, so
// "e" plus U+0301 gives "E" plus U+0301.
TEST(SpeakerAvatar, TakesTheFirstWholeCharacterOfAName) {
  SpeakerConfig config;
  config.resolve(T::Others, QString("spk-1"));
  const struct {
    QString name;
    QString avatar;
  } cases[] = {
      {QString::fromUtf8("😀 笑脸"), QString::fromUtf8("😀")},
      {QString::fromUtf8("👩‍💻 Dev"), QString::fromUtf8("👩‍💻")},
      {QString::fromUtf8("𠮷野"), QString::fromUtf8("𠮷")},
      {QString::fromUtf8("e\u0301clair"), QString::fromUtf8("E\u0301")},
      {"ann", "A"},
  };
  for (const auto& c : cases) {
    config.rename("s1", c.name);
    EXPECT_EQ(config.speaker("s1")->avatar, c.avatar) << c.name.toStdString();
  }
}

}  // namespace
}  // namespace parlivo::testing
