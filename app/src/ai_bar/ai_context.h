// The meeting as the language model gets it: the newest transcript lines verbatim (their lengths
// plus one add up to at most 16,000), everything older folded once into a rolling summary that
// belongs to one session.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "common/alive_guard.h"
#include "config/llm_config.h"
#include "core_client/records.h"

namespace parlivo {

class TranscriptController;

// The label of a speaker ("我" for the user) by channel and speaker id.
using SpeakerLabeler = std::function<QString(SpeakerTag tag, const std::optional<QString>& speakerId)>;

// One line per entry of meeting content (speech and screenshots with text): "label: text", and
// " / translation" when there is one. AI entries, notes and segment markers are left out.
QStringList _liveTranscriptLines(const TranscriptController& transcript, const SpeakerLabeler& label);

class AiRollingContext {
 public:
  static constexpr qsizetype kRecentLimit = 16'000;

  AiRollingContext();
  ~AiRollingContext();

  // The context for a question over `lines` in `sessionId`. Older lines not folded yet are
  // compressed into the summary first; a failure there leaves the summary as it was and throws.
  QCoro::Task<QString> build(LlmConfig config, QStringList lines, std::optional<qint64> sessionId);
  // A new session from the menu: the summary starts again.
  void reset();

  const QString& summary() const { return summary_; }
  qsizetype upto() const { return upto_; }

  // The index of the first line of the recent part.
  static qsizetype recentCut(const QStringList& lines);

 private:
  QString summary_;
  qsizetype upto_ = 0;
  std::optional<qint64> session_;
  bool sessionSet_ = false;
  // Counts resets, so a summary made before one is not stored after it.
  quint64 generation_ = 0;
  AliveGuard alive_;
};

}  // namespace parlivo
