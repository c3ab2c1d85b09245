// The voiceprint section through the real core: a person enrolled from a microphone (the
// monitor of a null sink of a private PulseAudio daemon, playing a generated voice), renamed,
// grouped, backed up to the clipboard, deleted, restored, and the restore's answers for an
// empty roster and for text that is not JSON.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <thread>

#include "core_client/native_core_binding.h"
#include "helpers/pulse_server.h"
#include "section_fixture.h"
#include "voices.h"

namespace parlivo::testing {
namespace {

using namespace std::chrono_literals;

class VoiceprintCoreTest : public ::testing::Test {
 protected:
  VoiceprintCoreTest() : core_(std::make_shared<CoreClient>(NativeCoreBinding::open())) {
    SpeakerGroups::resetForTests();
    await(core_->initApp());
  }
  ~VoiceprintCoreTest() override { SpeakerGroups::resetForTests(); }

  TempHome home_;
  ScopedEnvVar model_{"ORVELLE_SPEAKER_MODEL", QByteArray(PARLIVO_SPEAKER_TEST_MODEL)};
  std::shared_ptr<CoreClient> core_;
  FakePlatform platform_;
  std::unique_ptr<VoiceprintSectionState> state_;
  SectionView view_;
};

TEST_F(VoiceprintCoreTest, EnrolManageBackUpAndRestore) {
  orvelle::test::PulseServer pa({{"mic", "Mic", 16000, 1, "float32le"}});
  pa.pactl({"set-default-source", "mic.monitor"});
  state_ = std::make_unique<VoiceprintSectionState>(core_, &platform_.prefs);
  view_.show(state_.get());
  VoiceprintSectionState* s = state_.get();

  // Enrolment: the voice plays while the section records its 3 seconds.
  orvelle::test::Child voice = pa.play_samples("mic", orvelle::test::speech(orvelle::test::kHighVoice, 7000, 2), 16000);
  std::this_thread::sleep_for(400ms);
  s->setNameText(" 陈总 ");
  auto record = s->_record();
  EXPECT_TRUE(s->recording());
  await(std::move(record));
  ASSERT_EQ(s->message(), "已注册「陈总」");
  ASSERT_EQ(s->list().size(), 1);
  EXPECT_EQ(s->list()[0].name, "陈总");
  EXPECT_EQ(s->list()[0].dim, 80u);
  EXPECT_EQ(s->nameText(), "");

  // Rename through the dialog.
  auto rename = s->_rename(s->list()[0]);
  ASSERT_TRUE(waitUntil([&] { return view_.item("voiceprintRenameField") != nullptr; }));
  view_.item("voiceprintRenameField")->setProperty("text", "陈总监");
  ASSERT_TRUE(view_.answer("voiceprintRenameBox", "confirm"));
  await(std::move(rename));
  EXPECT_EQ(s->list()[0].name, "陈总监");

  // Groups through the dialog, then chosen for this meeting.
  auto groups = s->_editGroups(s->list()[0]);
  ASSERT_TRUE(waitUntil([&] { return view_.item("voiceprintGroupsBox") != nullptr; }));
  auto* draft = view_.item("voiceprintGroupsBox")->property("draft").value<GroupsDraft*>();
  draft->add("周会");
  draft->add("客户");
  ASSERT_TRUE(view_.answer("voiceprintGroupsBox", "save"));
  await(std::move(groups));
  EXPECT_EQ(s->list()[0].groups, "周会, 客户");
  EXPECT_EQ(s->_allGroups(), (QStringList{"周会", "客户"}));
  await(s->_toggleGroup("周会"));
  EXPECT_EQ(SpeakerGroups::active(), (QStringList{"周会"}));
  view_.screenshot("voiceprint-section-enrolled.png");

  // Backup: the core's sorted-key JSON on the clipboard.
  await(s->_backup());
  EXPECT_EQ(s->message(), "名单已复制到剪贴板");
  const QString backup = QGuiApplication::clipboard()->text();
  const QJsonObject doc = QJsonDocument::fromJson(backup.toUtf8()).object();
  EXPECT_EQ(doc["model"], "campplus");
  EXPECT_EQ(doc["version"], 1);
  ASSERT_EQ(doc["voiceprints"].toArray().size(), 1);
  EXPECT_EQ(doc["voiceprints"].toArray()[0].toObject()["name"], "陈总监");
  EXPECT_LT(backup.indexOf("\"embedding\""), backup.indexOf("\"groups\"")) << "keys in alphabetical order";

  // Delete (asked first): the group of this meeting goes with its last member.
  auto remove = s->_delete(s->list()[0]);
  ASSERT_TRUE(view_.answer("confirmPromptBox", "confirm"));
  await(std::move(remove));
  EXPECT_TRUE(s->list().isEmpty());
  EXPECT_TRUE(SpeakerGroups::active().isEmpty());

  // Restore from the clipboard.
  await(s->_restore());
  EXPECT_EQ(s->message(), "已恢复 1 个人");
  ASSERT_EQ(s->list().size(), 1);
  EXPECT_EQ(s->list()[0].name, "陈总监");
  EXPECT_EQ(s->list()[0].groups, "周会, 客户");

  QGuiApplication::clipboard()->setText("{}");
  await(s->_restore());
  EXPECT_EQ(s->message(), "已恢复 0 个人");
  EXPECT_TRUE(s->messageOk());
  QGuiApplication::clipboard()->setText("这不是 JSON");
  await(s->_restore());
  EXPECT_EQ(s->message(), "导入失败，请检查文件内容");
  EXPECT_FALSE(s->messageOk());

  // A second person under the same name but another voice is refused by the core.
  voice.stop();
  orvelle::test::Child other = pa.play_samples("mic", orvelle::test::speech(orvelle::test::kLowVoice, 7000, 3), 16000);
  std::this_thread::sleep_for(400ms);
  s->setNameText("陈总监");
  await(s->_record());
  EXPECT_EQ(s->message(), "注册失败，请重试");
  EXPECT_EQ(s->list().size(), 1);

  // Clearing (asked first).
  auto clear = s->_clearAll();
  ASSERT_TRUE(view_.answer("confirmPromptBox", "confirm"));
  await(std::move(clear));
  EXPECT_EQ(s->message(), "名单已清空");
  EXPECT_TRUE(await(core_->listVoiceprints()).isEmpty());
}

// Without the speaker model (as behind a proxy, where its download fails): the section says
// where the model goes, and neither it nor a direct call records or stores anything.
TEST_F(VoiceprintCoreTest, WithoutTheSpeakerModelNothingIsRecordedOrStored) {
  orvelle::test::PulseServer pa({{"mic", "Mic", 16000, 1, "float32le"}});
  pa.pactl({"set-default-source", "mic.monitor"});
  const QString missing = home_.path() + QStringLiteral("/models/speaker.onnx");
  ScopedEnvVar model("ORVELLE_SPEAKER_MODEL", missing.toUtf8());
  state_ = std::make_unique<VoiceprintSectionState>(core_, &platform_.prefs);
  view_.show(state_.get());
  VoiceprintSectionState* s = state_.get();
  ASSERT_TRUE(waitUntil([&] { return !s->modelNote().isEmpty(); }));
  EXPECT_TRUE(s->modelNote().contains(QStringLiteral("请把模型文件放到 ") + missing)) << s->modelNote().toStdString();
  EXPECT_TRUE(s->modelNote().contains(QStringLiteral("ORVELLE_SPEAKER_MODEL")));

  s->setNameText(QStringLiteral("李四"));
  await(s->_record());
  EXPECT_EQ(s->message(), s->modelNote());
  EXPECT_FALSE(s->messageOk());

  // The core refuses on its own too, before it records.
  const auto started = std::chrono::steady_clock::now();
  try {
    await(core_->enrollFromMicrophone(QStringLiteral("李四"), 3));
    ADD_FAILURE() << "enrolled without the model";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("speaker model unavailable"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "nothing was recorded";
  EXPECT_TRUE(await(core_->listVoiceprints()).isEmpty());
}

}  // namespace
}  // namespace parlivo::testing
