/*
 * Turns a name and a voice source, either a time range of the session or a short microphone
 * recording, into a stored voiceprint through the core client. A range enrolment first checks the
 * model, then tries the exact stretch, then falls back to the diarization label, and looks for a
 * reason only when both roads gave nothing. Core failures on the range road become an outcome
 * value, whereas the microphone road lets them reach the caller.
 */
#include "voiceprint/voiceprint_service.h"

#include <stdexcept>

#include "async/detach.h"
#include "core_client/core_client.h"

namespace parlivo {
namespace {

// Why the core answered false for a stretch long enough: a stored voice of that name (letters
// compared without regard to case) that is another voice, or no diarizer answering.
QCoro::Task<QString> refusalReason(std::shared_ptr<CoreClient> core, QString name) {
  // A listing that fails ends in the no-answer reason too, since a core that cannot list its
  // voices gives no ground to blame the name.
  try {
    auto listing = core->listVoiceprints();
    const QList<VoiceprintInfo> list = co_await std::move(listing);
    for (const VoiceprintInfo& v : list)
      if (v.name.trimmed().compare(name, Qt::CaseInsensitive) == 0) co_return VoiceprintService::kOtherVoiceReason;
  } catch (...) {
  }
  co_return VoiceprintService::kNoAnswerReason;
}

}  // namespace

QCoro::Task<EnrollOutcome> VoiceprintService::enrollRange(std::shared_ptr<CoreClient> core, qint64 startMs,
                                                          qint64 endMs, std::optional<QString> label, QString name,
                                                          SpeakerTag channel) {
  const QString n = name.trimmed();
  if (n.isEmpty()) co_return EnrollOutcome{EnrollOutcome::Kind::Failed, kEmptyNameReason};
  // The core refuses both roads without the model, the label's without a word.
  auto checking = modelStatus(core);
  // Only a definite "not ready" stops here. When the status could not be asked (nullopt), the
  // enrolment goes on and the core decides.
  if (const std::optional<SpeakerModelStatus> model = co_await std::move(checking); model && !model->ready)
    co_return EnrollOutcome{EnrollOutcome::Kind::NoModel, missingModelText(*model)};
  bool tried = false;
  if (startMs < endMs) {
    tried = true;
    try {
      auto call = core->enrollSpeakerRange(channel, startMs, endMs, n);
      if (co_await std::move(call)) co_return EnrollOutcome{EnrollOutcome::Kind::Enrolled, {}};
    } catch (...) {
      // Falls through to the label.
    }
  }
  // Reached when the range was empty, the core answered false, or the call threw.
  if (label && !label->isEmpty()) {
    try {
      // Not awaited: the diarizer answers nothing about it.
      detach(core->enrollSpeaker(channel, *label, n), "[voiceprint] enrol by label");
      co_return EnrollOutcome{EnrollOutcome::Kind::LabelRequested, {}};
    } catch (...) {
    }
  }
  // An untried range or one of at most 500 ms is called too short: 1000 to 1500 stops here, 1000
  // to 1501 goes on to ask refusalReason.
  if (!tried || endMs - startMs <= kShortestRangeMs)
    co_return EnrollOutcome{EnrollOutcome::Kind::Failed, kTooShortReason};
  auto why = refusalReason(core, n);
  co_return EnrollOutcome{EnrollOutcome::Kind::Failed, co_await std::move(why)};
}

QCoro::Task<> VoiceprintService::enrollFromMicrophone(std::shared_ptr<CoreClient> core, QString name) {
  const QString n = name.trimmed();
  if (n.isEmpty()) throw std::invalid_argument("empty name");
  auto call = core->enrollFromMicrophone(n, kMicrophoneSeconds);
  co_await std::move(call);
}

QCoro::Task<std::optional<SpeakerModelStatus>> VoiceprintService::modelStatus(std::shared_ptr<CoreClient> core) {
  try {
    auto asking = core->speakerModelStatus();
    co_return co_await std::move(asking);
  } catch (...) {
    co_return std::nullopt;
  }
}

QString VoiceprintService::missingModelText(const SpeakerModelStatus& status) {
  const QString place = status.modelPath.isEmpty() ? QStringLiteral("数据目录") : status.modelPath;
  QString text = QStringLiteral("没有说话人模型，声音既不会被记住，也不会被认出来。请把模型文件放到 ") + place +
                 QStringLiteral("，或用环境变量 ORVELLE_SPEAKER_MODEL 指定模型文件的路径，然后重新打开设置。");
  if (status.problem && !status.problem->isEmpty())
    text += QStringLiteral("（") + *status.problem + QStringLiteral("）");
  return text;
}

}  // namespace parlivo
