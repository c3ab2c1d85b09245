// Enrolling a voice from a range of the session (with the label as the fall-back, and the
// reason of a refusal) and from the microphone, against a scripted core.
#include "voiceprint/voiceprint_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "test_support.h"

namespace parlivo::testing {
namespace {

// These names are the keys of the scripted core: a test sets a reply or a failure under one, then
// reads count() and argsOf() under the same key. They must match what the service calls, letter
// for letter.
const QString kRange = QStringLiteral("api::diarize::enroll_speaker_range");
const QString kLabel = QStringLiteral("api::diarize::enroll_speaker");
const QString kList = QStringLiteral("api::diarize::list_voiceprints");
const QString kMic = QStringLiteral("api::diarize::enroll_from_microphone");

using Kind = EnrollOutcome::Kind;

// Follows one decision through the table. A blank name ends it before any call; equal start and
// end skip the range call; a range call that answers false or fails leads to the label if there is
// one. Only without a label does the outcome become Failed, with a reason drawn from the times and
// the roster.
TEST(VoiceprintService, RangeEnrolmentRules) {
  struct Case {
    const char* what;
    qint64 start, end;
    std::optional<QString> label;
    QString name;
    // True enrols, false is a refusal by the core, and none is a call that throws. With a label at
    // hand the last two must end alike.
    std::optional<bool> rangeAnswer;  // none: the call fails
    json roster;
    Kind kind;
    QString reason;
    // Zero matters as much as one here: it proves that a row was decided without asking the core.
    int rangeCalls, labelCalls;
  };
  // Serves two rows. " ann " must match "Ann" despite the blanks and the case, which gives the
  // other-voice reason; "Bea" matches nobody, so the same refusal gives the no-answer reason. The
  // short row, 1500 - 1000 = 500 against 3000 elsewhere, still expects one range call, so the
  // length only explains a refusal and does not prevent the call.
  const json ann = json::array({{{"id", 1}, {"name", "Ann"}, {"dim", 80}, {"groups", ""}}});
  const Case cases[] = {
      {"stored", 1000, 4000, "spk-1", "Bea", true, json::array(), Kind::Enrolled, "", 1, 0},
      {"refused, the label is asked", 1000, 4000, "spk-1", "Bea", false, json::array(), Kind::LabelRequested, "", 1, 1},
      {"failed call, the label is asked", 1000, 4000, "spk-1", "Bea", std::nullopt, json::array(), Kind::LabelRequested,
       "", 1, 1},
      {"no times, the label is asked", 0, 0, "spk-1", "Bea", true, json::array(), Kind::LabelRequested, "", 0, 1},
      {"no times, no label", 5000, 5000, std::nullopt, "Bea", true, json::array(), Kind::Failed,
       VoiceprintService::kTooShortReason, 0, 0},
      {"empty label counts as none", 0, 0, QString(), "Bea", true, json::array(), Kind::Failed,
       VoiceprintService::kTooShortReason, 0, 0},
      {"a blank name", 1000, 4000, "spk-1", "   ", true, json::array(), Kind::Failed,
       VoiceprintService::kEmptyNameReason, 0, 0},
      {"too short a stretch", 1000, 1500, std::nullopt, "Bea", false, json::array(), Kind::Failed,
       VoiceprintService::kTooShortReason, 1, 0},
      {"the name is another voice", 1000, 4000, std::nullopt, " ann ", false, ann, Kind::Failed,
       VoiceprintService::kOtherVoiceReason, 1, 0},
      {"no diarizer answered", 1000, 4000, std::nullopt, "Bea", false, ann, Kind::Failed,
       VoiceprintService::kNoAnswerReason, 1, 0},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeCoreBinding>();
    auto core = std::make_shared<CoreClient>(fake);
    if (c.rangeAnswer)
      fake->reply(kRange, *c.rangeAnswer);
    else
      fake->fail(kRange, "diarizer gone");
    fake->reply(kList, c.roster);
    const EnrollOutcome out =
        await(VoiceprintService::enrollRange(core, c.start, c.end, c.label, c.name, SpeakerTag::Others));
    // Settle before counting, so that a call still under way when the outcome came back is not
    // missed.
    FakeClock::settle();
    EXPECT_EQ(out.kind, c.kind) << c.what;
    EXPECT_EQ(out.reason, c.reason) << c.what;
    EXPECT_EQ(fake->count(kRange), c.rangeCalls) << c.what;
    EXPECT_EQ(fake->count(kLabel), c.labelCalls) << c.what;
    // Guarded because without a call there is no first argument list to read. The name goes out
    // trimmed but with its case kept: " ann " becomes "ann".
    if (c.rangeCalls)
      EXPECT_EQ(fake->argsOf(kRange)[0], json({"others", c.start, c.end, c.name.trimmed().toStdString()})) << c.what;
    // The literals suffice because each row that expects a label call uses "spk-1" and "Bea".
    if (c.labelCalls) EXPECT_EQ(fake->argsOf(kLabel)[0], json({"others", "spk-1", "Bea"})) << c.what;
  }
}

// Without the speaker model the core would refuse the stretch and drop the label's request
// without a word: nothing is asked, and the reason says what is missing and where it goes.
TEST(VoiceprintService, WithoutTheSpeakerModelNoEnrolmentIsAsked) {
  struct Case {
    const char* what;
    // A status call that fails must not block enrolment: that row expects Enrolled, just like a
    // model that is ready.
    json status;  // null: the core cannot tell
    Kind kind;
    QString reason;
  };
  // The message is built from the status: modelPath names where the file belongs and problem ends
  // the text in brackets. With an empty modelPath the general words for the data folder take its
  // place.
  const Case cases[] = {
      {"missing, with its place",
       {{"ready", false}, {"modelPath", "/data/Parlivo/speaker.onnx"}, {"problem", "download speaker model"}},
       Kind::NoModel,
       QStringLiteral(
           "没有说话人模型，声音既不会被记住，也不会被认出来。请把模型文件放到 /data/Parlivo/speaker.onnx，"
           "或用环境变量 ORVELLE_SPEAKER_MODEL 指定模型文件的路径，然后重新打开设置。（download speaker model）")},
      {"missing, no data folder",
       {{"ready", false}, {"modelPath", ""}, {"problem", "no app data dir"}},
       Kind::NoModel,
       QStringLiteral("没有说话人模型，声音既不会被记住，也不会被认出来。请把模型文件放到 数据目录，"
                      "或用环境变量 ORVELLE_SPEAKER_MODEL 指定模型文件的路径，然后重新打开设置。（no app data dir）")},
      {"there", {{"ready", true}, {"modelPath", "/m.onnx"}, {"problem", nullptr}}, Kind::Enrolled, ""},
      {"the core cannot tell", nullptr, Kind::Enrolled, ""},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeCoreBinding>();
    auto core = std::make_shared<CoreClient>(fake);
    if (c.status.is_null())
      fake->fail(QStringLiteral("api::diarize::speaker_model_status"), "no such function");
    else
      fake->reply(QStringLiteral("api::diarize::speaker_model_status"), c.status);
    // The range call would succeed in every row, so a count of zero can only come from the model
    // check.
    fake->reply(kRange, true);
    const EnrollOutcome out =
        await(VoiceprintService::enrollRange(core, 1000, 4000, QStringLiteral("spk-1"), "Bea", SpeakerTag::Others));
    FakeClock::settle();
    EXPECT_EQ(out.kind, c.kind) << c.what;
    EXPECT_EQ(out.reason, c.reason) << c.what;
    const int asked = c.kind == Kind::Enrolled ? 1 : 0;
    EXPECT_EQ(fake->count(kRange), asked) << c.what;
    // A label is passed in each row, yet a missing model must not set off the fall-back that a
    // refused range does.
    EXPECT_EQ(fake->count(kLabel), 0) << c.what;
  }
}

TEST(VoiceprintService, MicrophoneEnrolmentRecordsThreeSecondsUnderTheTrimmedName) {
  auto fake = std::make_shared<FakeCoreBinding>();
  auto core = std::make_shared<CoreClient>(fake);
  fake->reply(kMic, 12);
  await(VoiceprintService::enrollFromMicrophone(core, "  Bea "));
  ASSERT_EQ(fake->count(kMic), 1);
  // "  Bea " arrives as "Bea", followed by the length of 3 seconds.
  EXPECT_EQ(fake->argsOf(kMic)[0], json({"Bea", 3}));

  // A blank name throws before the core is reached, so the count stays at the 1 left by the first
  // call.
  EXPECT_THROW(await(VoiceprintService::enrollFromMicrophone(core, " ")), std::invalid_argument);
  EXPECT_EQ(fake->count(kMic), 1);
  // Unlike the range enrolment, which turns a failed call into an outcome, this one lets the
  // core's error through to the caller.
  fake->fail(kMic, "name belongs to a different voice");
  EXPECT_THROW(await(VoiceprintService::enrollFromMicrophone(core, "Bea")), CoreError);
}

}  // namespace
}  // namespace parlivo::testing
