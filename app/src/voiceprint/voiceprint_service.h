// Enrolling a voice: from a stretch of the running session's audio (the speaker editor) and from
// a short microphone recording (the voiceprint section).
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "core_client/records.h"

namespace parlivo {

class CoreClient;

// What a range enrolment did.
struct EnrollOutcome {
  enum class Kind {
    Enrolled,        // the stretch was stored under the name
    LabelRequested,  // the diarizer was asked to store the label's voice; it may still drop it
    Failed,          // nothing was stored; `reason` tells why
    NoModel,         // nothing was asked: the speaker model is missing; `reason` says where it goes
  };
  Kind kind = Kind::Failed;
  QString reason;

  bool ok() const { return kind == Kind::Enrolled || kind == Kind::LabelRequested; }
};

class VoiceprintService {
 public:
  static constexpr quint32 kMicrophoneSeconds = 3;
  // The core refuses a stretch of this length or shorter.
  static constexpr qint64 kShortestRangeMs = 500;

  // Stores the voice of [startMs, endMs) of `channel` under the trimmed `name`; when the core
  // refuses the stretch (or it is empty) and the line has a diarization label, asks the diarizer
  // to store the label's voice instead. Without the speaker model nothing is asked (the reason
  // says what is missing and where it goes). Never throws.
  static QCoro::Task<EnrollOutcome> enrollRange(std::shared_ptr<CoreClient> core, qint64 startMs, qint64 endMs,
                                                std::optional<QString> label, QString name, SpeakerTag channel);
  // Records kMicrophoneSeconds from the default microphone and stores the voice under the
  // trimmed name. Throws std::invalid_argument("empty name") for a blank name, CoreError when
  // the core fails.
  static QCoro::Task<> enrollFromMicrophone(std::shared_ptr<CoreClient> core, QString name);

  // The speaker model as the core finds it; none when the core could not be asked.
  static QCoro::Task<std::optional<SpeakerModelStatus>> modelStatus(std::shared_ptr<CoreClient> core);
  // While the model is missing: that voices are neither remembered nor recognised, and where the
  // model goes (the core's place for it, or ORVELLE_SPEAKER_MODEL).
  static QString missingModelText(const SpeakerModelStatus& status);
  // The core's top message of an enrolment refused for the missing model.
  static inline const QString kNoModelError = QStringLiteral("speaker model unavailable");

  // Reasons of a failed range enrolment.
  static inline const QString kEmptyNameReason = QStringLiteral("先输入姓名，再记住声音");
  static inline const QString kTooShortReason = QStringLiteral("这段声音太短（不到 0.5 秒），没能记住");
  static inline const QString kOtherVoiceReason = QStringLiteral("这个名字已经属于另一个人");
  static inline const QString kNoAnswerReason =
      QStringLiteral("没能记住这段声音：说话人识别没有在运行，或没有及时回应");
};

}  // namespace parlivo
