// The voiceprint section against a scripted core: the groups shown and chosen, pruning after a
// delete or a group edit, the clearing that leaves the active groups, the guarded recording,
// the confirmations, the status texts of failures, and listing errors.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>

#include "fake_clock.h"
#include "fake_core_binding.h"
#include "parlivo/log.h"
#include "section_fixture.h"

namespace parlivo::testing {
namespace {

// Runs the section's state and its QML view over a core client whose replies are scripted by call
// name. The fixture's handlers edit a small roster in memory, so a reload after a delete or a
// group edit sees the result as it would from a real core. Actions that ask first are started
// without waiting, their dialog is answered through the view, and the action is awaited last;
// awaiting it first would block before the answer could be given. The active groups are shared by
// the whole process, so the fixture resets them around each test.
const QString kList = QStringLiteral("api::diarize::list_voiceprints");
const QString kDelete = QStringLiteral("api::diarize::delete_voiceprint");
const QString kGroups = QStringLiteral("api::diarize::set_voiceprint_groups");
const QString kActive = QStringLiteral("api::diarize::set_active_speaker_groups");
const QString kMic = QStringLiteral("api::diarize::enroll_from_microphone");
const QString kRename = QStringLiteral("api::diarize::rename_voiceprint");
const QString kImport = QStringLiteral("api::diarize::import_voiceprints");
const QString kExport = QStringLiteral("api::diarize::export_voiceprints");

// One roster entry in the shape the listing call returns. Groups are a single comma-separated
// string, not an array.
json vp(qint64 id, const char* name, const char* groups) {
  return {{"id", id}, {"name", name}, {"dim", 80}, {"groups", groups}};
}

class VoiceprintSectionTest : public ::testing::Test {
 protected:
  VoiceprintSectionTest() {
    SpeakerGroups::resetForTests();
    // The four people cover the group texts that matter: two groups, separators without a name,
    // one group shared with the first person, and spaces only. 数学 has one member and 物理 has two,
    // which the pruning tests rely on.
    roster_ =
        json::array({vp(1, "王老师", "数学, 物理"), vp(2, "Ann", " , ,"), vp(3, "Bob", "物理"), vp(4, "Cy", "  ")});
    // The handler reads roster_ when it is called, so later listings return what the delete and
    // group handlers left there.
    fake_->handle(kList, [this](const json&) { return FakeReply::value_(roster_); });
    fake_->handle(kDelete, [this](const json& args) {
      // Everyone but the given id is copied into a new array; an unknown id leaves the roster as
      // it was.
      json kept = json::array();
      for (const json& v : roster_)
        if (v["id"] != args[0]) kept.push_back(v);
      roster_ = kept;
      return FakeReply::value_(nullptr);
    });
    fake_->handle(kGroups, [this](const json& args) {
      for (json& v : roster_)
        if (v["id"] == args[0]) v["groups"] = args[1];
      return FakeReply::value_(nullptr);
    });
  }
  ~VoiceprintSectionTest() override { SpeakerGroups::resetForTests(); }

  // Creates the state, shows it, and waits until the listing has arrived, since it comes
  // asynchronously. Replies that should shape the opening, such as the model status, must be
  // scripted before this call.
  VoiceprintSectionState* open() {
    state_ = std::make_unique<VoiceprintSectionState>(core_, &platform_.prefs);
    view_.show(state_.get());
    EXPECT_TRUE(waitUntil([&] { return state_->list().size() == int(roster_.size()); }));
    return state_.get();
  }

  json roster_;
  // Declaration order matters here: core_ is built from fake_, and state_ is given a pointer into
  // platform_, so both must be declared before what uses them.
  std::shared_ptr<FakeCoreBinding> fake_ = std::make_shared<FakeCoreBinding>();
  std::shared_ptr<CoreClient> core_ = std::make_shared<CoreClient>(fake_);
  FakePlatform platform_;
  std::unique_ptr<VoiceprintSectionState> state_;
  SectionView view_;  // goes before the state it shows
};

TEST_F(VoiceprintSectionTest, GroupsAreSortedAndBlankGroupTextsContributeNothing) {
  VoiceprintSectionState* s = open();
  // 物理 occurs with two people but is listed once, and the blank parts of Ann's and Cy's texts are
  // dropped.
  EXPECT_EQ(s->_allGroups(), (QStringList{"数学", "物理"}));
  const QVariantList items = s->voiceprintItems();
  EXPECT_EQ(items[0].toMap()["groupsLine"], "数学, 物理");
  EXPECT_EQ(items[1].toMap()["groupsLine"], " , ,") << "shown as stored, though it names no group";
  EXPECT_EQ(items[3].toMap()["groupsLine"], "") << "spaces only: no groups line";
  EXPECT_EQ(view_.count("voiceprintRow"), 4);
  EXPECT_EQ(view_.count("groupChip"), 2);
  EXPECT_EQ(s->activeNote(), "默认在所有已记住的人里找；勾选后只在这些人的范围里找。");
}

TEST_F(VoiceprintSectionTest, ChipsChooseTheGroupsOfThisMeeting) {
  VoiceprintSectionState* s = open();
  await(s->_toggleGroup("物理"));
  await(s->_toggleGroup("数学"));
  // The choice keeps the order of the clicks, unlike the sorted list of all groups.
  EXPECT_EQ(s->activeGroups(), (QStringList{"物理", "数学"}));
  EXPECT_EQ(SpeakerGroups::active(), (QStringList{"物理", "数学"}));
  EXPECT_EQ(platform_.prefs.value(SpeakerGroups::kPreferenceKey).toArray().size(), 2);
  // The call has one argument, itself an array, hence the nested arrays.
  EXPECT_EQ(fake_->argsOf(kActive).last(), json::array({json::array({"物理", "数学"})}));
  EXPECT_EQ(s->activeNote(), "这次会议只在勾选的人里找，其余名单仍然保留。");
  await(s->_toggleGroup("物理"));
  EXPECT_EQ(s->activeGroups(), (QStringList{"数学"}));
  // An empty choice lifts the restriction, so the search covers everyone again.
  await(s->_activate({}));
  EXPECT_TRUE(SpeakerGroups::active().isEmpty());
}

TEST_F(VoiceprintSectionTest, DeletingTheLastMemberOfAnActiveGroupPrunesIt) {
  VoiceprintSectionState* s = open();
  await(s->_activate({"数学", "物理"}));
  // 王老师 is the one member of 数学, while 物理 is shared with Bob, so the delete may drop just the
  // first of the two active groups.
  auto run = s->_delete(VoiceprintInfo{1, "王老师", 80, "数学, 物理"});
  ASSERT_TRUE(view_.answer("confirmPromptBox", "confirm"));
  await(std::move(run));
  EXPECT_EQ(s->list().size(), 3);
  EXPECT_EQ(s->activeGroups(), (QStringList{"物理"})) << "Bob still has 物理";
  EXPECT_EQ(SpeakerGroups::active(), (QStringList{"物理"}));
  // The pruned choice must reach the core as well, or it would go on searching within a group that
  // no longer has members.
  EXPECT_EQ(fake_->argsOf(kActive).last(), json::array({json::array({"物理"})}));
}

TEST_F(VoiceprintSectionTest, DeletingAsksFirstAndCancellingKeepsTheVoice) {
  VoiceprintSectionState* s = open();
  auto run = s->_delete(VoiceprintInfo{3, "Bob", 80, "物理"});
  ASSERT_TRUE(view_.answer("confirmPromptBox", "cancel"));
  await(std::move(run));
  EXPECT_EQ(fake_->count(kDelete), 0);
  EXPECT_EQ(s->list().size(), 4);
}

TEST_F(VoiceprintSectionTest, AGroupEditPrunesAndJoinsWithCommas) {
  VoiceprintSectionState* s = open();
  await(s->_activate({"数学"}));
  auto run = s->_editGroups(VoiceprintInfo{1, "王老师", 80, "数学, 物理"});
  ASSERT_TRUE(waitUntil([&] { return view_.item("voiceprintGroupsBox") != nullptr; }));
  auto* draft = view_.item("voiceprintGroupsBox")->property("draft").value<GroupsDraft*>();
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->groups(), (QStringList{"数学", "物理"}));
  // The roster names no group beyond the two this person already has, so there is nothing else to
  // offer.
  EXPECT_TRUE(draft->others().isEmpty());
  draft->remove("数学");
  // The draft trims names and ignores duplicates and blanks: these three calls add a single 化学
  // after the remaining 物理.
  draft->add("  化学 ");
  draft->add("化学");
  draft->add("   ");
  view_.screenshot("voiceprint-groups-dialog.png");
  ASSERT_TRUE(view_.answer("voiceprintGroupsBox", "save"));
  await(std::move(run));
  EXPECT_EQ(fake_->argsOf(kGroups).last(), json({1, "物理, 化学"}));
  EXPECT_TRUE(s->activeGroups().isEmpty()) << "数学 has no member left";
}

TEST_F(VoiceprintSectionTest, ClearingAsksFirstDeletesEveryoneAndLeavesTheActiveGroups) {
  VoiceprintSectionState* s = open();
  await(s->_activate({"物理"}));
  // Four deletes are attempted and three succeed, which leaves one person after the reload. The
  // status text still reports the roster as cleared.
  fake_->failOnce(kDelete, "locked");  // the first one fails; the others go on
  auto run = s->_clearAll();
  ASSERT_TRUE(view_.answer("confirmPromptBox", "confirm"));
  await(std::move(run));
  EXPECT_EQ(fake_->count(kDelete), 4);
  EXPECT_EQ(s->list().size(), 1) << "the one that failed is still listed";
  EXPECT_EQ(s->message(), "名单已清空");
  EXPECT_EQ(SpeakerGroups::active(), (QStringList{"物理"}));
}

TEST_F(VoiceprintSectionTest, RecordingIsGuardedAndReportsItsOutcome) {
  VoiceprintSectionState* s = open();
  s->setNameText("   ");
  // The name is trimmed before the check, so spaces count as empty. The count of 1 further down
  // shows that this attempt never reached the microphone call.
  await(s->_record());
  EXPECT_EQ(s->message(), "请先填写姓名");
  EXPECT_FALSE(s->messageOk());

  fake_->reply(kMic, 12);
  // Holding the reply keeps the recording under way, so the state, message and button text in
  // between can be checked. It has to be set before record() starts the call.
  fake_->hold(kMic);
  s->setNameText(" 陈总 ");
  s->record();
  EXPECT_TRUE(s->recording());
  EXPECT_EQ(s->message(), "录音中…（约 3 秒，请持续说话）");
  EXPECT_TRUE(s->messageOk());
  EXPECT_EQ(view_.item("voiceprintRecord")->property("text"), "录音中…");
  s->record();
  // Lets pending events run first; otherwise a wrongly started second call might not have reached
  // the fake when it is counted.
  FakeClock::settle();
  EXPECT_EQ(fake_->count(kMic), 1) << "a second press while recording changes nothing";
  fake_->release(kMic);
  ASSERT_TRUE(waitUntil([&] { return !s->recording(); }));
  // The core gets the trimmed name and the length in seconds.
  EXPECT_EQ(fake_->argsOf(kMic)[0], json({"陈总", 3}));
  EXPECT_EQ(s->message(), "已注册「陈总」");
  EXPECT_EQ(s->nameText(), "");

  fake_->fail(kMic, "no default input device available");
  s->setNameText("陈总");
  await(s->_record());
  EXPECT_FALSE(s->recording());
  EXPECT_EQ(s->message(), "注册失败，请重试");
  EXPECT_FALSE(s->messageOk());
  // A failure keeps the typed name for another try, whereas success clears the field.
  EXPECT_EQ(s->nameText(), "陈总");
}

// Without the speaker model the section says what is missing and where it goes, and records
// nothing; a refusal of the core's (the model went missing since the section opened) says the same.
TEST_F(VoiceprintSectionTest, WithoutTheSpeakerModelEnrolmentIsRefusedWithWhereTheModelGoes) {
  const QString kStatus = QStringLiteral("api::diarize::speaker_model_status");
  const json missing = {{"ready", false},
                        {"modelPath", "/home/u/.local/share/Parlivo/speaker.onnx"},
                        {"problem", "download speaker model"}};
  // The expected note takes its path and the reason in brackets from the status reply above, so a
  // change to either there must be made here too.
  const QString note = QStringLiteral(
      "没有说话人模型，声音既不会被记住，也不会被认出来。请把模型文件放到 /home/u/.local/share/Parlivo/speaker.onnx，"
      "或用环境变量 ORVELLE_SPEAKER_MODEL 指定模型文件的路径，然后重新打开设置。（download speaker model）");

  // Scripted before open(), because the section asks for the model status as it opens.
  fake_->reply(kStatus, missing);
  VoiceprintSectionState* s = open();
  ASSERT_TRUE(waitUntil([&] { return !s->modelNote().isEmpty(); }));
  EXPECT_EQ(s->modelNote(), note);
  ASSERT_TRUE(view_.item("voiceprintModelNote"));
  EXPECT_EQ(view_.item("voiceprintModelNote")->property("text").toString(), note);
  view_.screenshot("voiceprint-section-no-model.png");
  s->setNameText("李四");
  await(s->_record());
  EXPECT_EQ(s->message(), note);
  EXPECT_FALSE(s->messageOk());
  EXPECT_FALSE(s->recording());
  // The missing model is caught in the section itself, before the core is asked to record.
  EXPECT_EQ(fake_->count(kMic), 0);
  EXPECT_EQ(s->nameText(), "李四");

  // The model was there when the section opened (a fresh section, off screen).
  fake_->reply(kStatus, {{"ready", true}, {"modelPath", "/m.onnx"}, {"problem", nullptr}});
  VoiceprintSectionState second(core_, &platform_.prefs);
  s = &second;
  // Gives the status reply time to arrive, so the empty note means that the model is ready and not
  // that the answer is still pending.
  FakeClock::settle();
  EXPECT_EQ(s->modelNote(), "");
  // The status changes after the section has read it, so the section starts recording in good
  // faith and learns of the missing model from the core's refusal.
  fake_->reply(kStatus, missing);
  fake_->fail(kMic, "speaker model unavailable\n\nCaused by:\n    download speaker model");
  s->setNameText("李四");
  await(s->_record());
  // The error text holds no path, so the full note can be built only by asking for the status
  // again after the refusal.
  EXPECT_EQ(s->message(), note);
  EXPECT_EQ(s->modelNote(), note);
  EXPECT_FALSE(s->recording());

  // Any other failure keeps its own text.
  fake_->reply(kStatus, {{"ready", true}, {"modelPath", "/m.onnx"}, {"problem", nullptr}});
  VoiceprintSectionState third(core_, &platform_.prefs);
  s = &third;
  FakeClock::settle();
  fake_->fail(kMic, "no default input device available");
  s->setNameText("李四");
  await(s->_record());
  // The model is ready here, so a microphone error gets the general text instead of the model
  // note.
  EXPECT_EQ(s->message(), "注册失败，请重试");
}

TEST_F(VoiceprintSectionTest, RenameSkipsTheSameNameAndReportsAClash) {
  VoiceprintSectionState* s = open();
  auto same = s->_rename(VoiceprintInfo{3, "Bob", 80, ""});
  // The dialog starts with the current name; confirming it unedited makes no rename call.
  ASSERT_TRUE(view_.answer("voiceprintRenameBox", "confirm"));
  await(std::move(same));
  EXPECT_EQ(fake_->count(kRename), 0);

  fake_->fail(kRename, "duplicate name");
  auto clash = s->_rename(VoiceprintInfo{3, "Bob", 80, ""});
  // The dialog appears only once the event loop has run, and item() returns null until then, so
  // the field must be waited for before its text is set.
  ASSERT_TRUE(waitUntil([&] { return view_.item("voiceprintRenameField") != nullptr; }));
  view_.item("voiceprintRenameField")->setProperty("text", " Ann ");
  view_.screenshot("voiceprint-rename-dialog.png");
  ASSERT_TRUE(view_.answer("voiceprintRenameBox", "confirm"));
  await(std::move(clash));
  // The spaces around the new name are trimmed before it is sent.
  EXPECT_EQ(fake_->argsOf(kRename)[0], json({3, "Ann"}));
  // The core's "duplicate name" error gets a text of its own that tells the user how to resolve
  // the clash.
  EXPECT_EQ(s->message(), "该名字已有声纹，请换个名字或先删除旧的");
}

TEST_F(VoiceprintSectionTest, FailuresShowTheirWarnings) {
  VoiceprintSectionState* s = open();
  fake_->fail(kExport, "storage unavailable");
  await(s->_backup());
  EXPECT_EQ(s->message(), "导出失败，请重试");
  // Text made of spaces counts as an empty clipboard, and the restore stops before it calls the
  // core.
  QGuiApplication::clipboard()->setText("   ");
  await(s->_restore());
  EXPECT_EQ(s->message(), "剪贴板为空");
  EXPECT_EQ(fake_->count(kImport), 0);
  fake_->fail(kDelete, "locked");
  auto run = s->_delete(VoiceprintInfo{3, "Bob", 80, ""});
  ASSERT_TRUE(view_.answer("confirmPromptBox", "confirm"));
  await(std::move(run));
  EXPECT_EQ(s->message(), "删除失败，请重试");
  EXPECT_FALSE(s->messageOk());
}

TEST_F(VoiceprintSectionTest, AListingErrorKeepsTheOldListAndWritesADebugLine) {
  VoiceprintSectionState* s = open();
  // The capture must be in place before the reload, since it is the reload that writes the line.
  LogCapture log;
  fake_->fail(kList, "storage unavailable");
  await(s->_reload());
  // A failed listing must not empty the list, or the user would take a storage error for lost
  // voices.
  EXPECT_EQ(s->list().size(), 4);
  EXPECT_TRUE(log.contains("[voiceprint] list failed: storage unavailable"));
}

TEST_F(VoiceprintSectionTest, TheSectionStartsFromTheActiveGroups) {
  // Set before the section exists, so the state has to take over the choice when it is created
  // instead of starting with none.
  await(SpeakerGroups::setActive(core_, &platform_.prefs, {"物理"}));
  VoiceprintSectionState* s = open();
  EXPECT_EQ(s->activeGroups(), (QStringList{"物理"}));
  EXPECT_TRUE(view_.item("groupChip"));
  view_.screenshot("voiceprint-section-dark.png");
  // The theme flag is global; the view's destructor sets it back to dark for the tests that
  // follow.
  ThemeFlag::setLight(true);
  view_.screenshot("voiceprint-section-light.png");
}

}  // namespace
}  // namespace parlivo::testing
