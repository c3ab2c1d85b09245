#include "voiceprint/voiceprint_service.h"

#include <stdexcept>

#include "async/detach.h"
#include "bridge/core_client.h"

namespace parlivo {
namespace {

// Why the core answered false for a stretch long enough: a stored voice of that name (letters
// compared without regard to case) that is another voice, or no diarizer answering.
QCoro::Task<QString> refusalReason(std::shared_ptr<CoreClient> core, QString name) {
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
  if (label && !label->isEmpty()) {
    try {
      // Not awaited: the diarizer answers nothing about it.
      detach(core->enrollSpeaker(channel, *label, n), "[voiceprint] enrol by label");
      co_return EnrollOutcome{EnrollOutcome::Kind::LabelRequested, {}};
    } catch (...) {
    }
  }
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

}  // namespace parlivo
