// Typed calls of every core function the interface uses, one per function. Each call is
// asynchronous: a task that completes on the GUI thread with the decoded result, or throws
// CoreError with the core's message. Start functions of streams return their stream at once.
// The arguments are written by call_args.h; replies are read by record_codec.h (nlohmann), the
// stored lines and text events on their hot paths by history_row_reader.h and text_event.h
// (simdjson).
#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core_client/core_binding.h"
#include "core_client/core_stream.h"
#include "core_client/records.h"

namespace parlivo {

class CoreClient {
 public:
  explicit CoreClient(std::shared_ptr<CoreBinding> binding);

  CoreBinding& binding() const { return *binding_; }

  // Simple
  QCoro::Task<> initApp();

  // Session store
  QCoro::Task<qint64> beginSession(QString title);
  QCoro::Task<> endSession(qint64 id);
  QCoro::Task<QList<SessionInfo>> listSessions(quint32 limit);
  QCoro::Task<> renameSession(qint64 id, QString title);
  QCoro::Task<> deleteSession(qint64 id);
  // Inserts the line, or replaces the stored line of its channel and sentence index; an absent
  // speaker field keeps the stored one.
  QCoro::Task<> saveTranscript(qint64 sessionId, const HistoryRow& line);
  QCoro::Task<> deleteTranscript(qint64 sessionId, SpeakerTag tag, qint32 sentenceIndex);
  QCoro::Task<QList<HistoryRow>> sessionTranscripts(qint64 sessionId);
  QCoro::Task<QList<SearchHit>> searchTranscript(QString query, quint32 limit);
  QCoro::Task<qint64> createSegment(qint64 sessionId, QString title, qint64 startMs);
  QCoro::Task<> closeSegments(qint64 sessionId, qint64 endMs);
  QCoro::Task<QList<SegmentInfo>> listSegments(qint64 sessionId);
  QCoro::Task<> saveSegmentSummary(qint64 segmentId, QString summary, qint64 summarizedUpto);
  // Whether the store opens; while it does not, every call above answers without effect.
  QCoro::Task<bool> storeAvailable();
  // For the end of the program, when the event loop runs no more: the store writes its log back
  // into the database file. Waits on this thread at most `timeoutMs`; true when that was done.
  bool writeBackLog(int timeoutMs);

  // Audio capture
  std::unique_ptr<LevelStream> startMicrophone();
  std::unique_ptr<LevelStream> startLoopback();
  QCoro::Task<> stopCapture();
  QCoro::Task<> stopCaptureTag(SpeakerTag tag);
  QCoro::Task<std::optional<QString>> captureError(SpeakerTag tag);
  // The session clock of the captured audio stands at `ms` now (before a recording starts).
  QCoro::Task<> setSessionClock(qint64 ms);

  // Streaming recognition. Each provider's start call is typed in the provider's folder
  // (asr_<name>/<name>_start_call.h), which writes its arguments with callArgs and starts the
  // stream of lines here.
  std::unique_ptr<LineStream> startRecognition(const char* function, QByteArray args);
  QCoro::Task<> stopStreaming(SpeakerTag tag);
  QCoro::Task<> stopAllStreaming();
  QCoro::Task<QString> syncHotwords(HotwordSyncConfig config, QList<Hotword> words, std::optional<QString> phraseId);

  // Speaker recognition
  std::unique_ptr<SegmentStream> startDiarization(SpeakerTag tag);
  QCoro::Task<> stopDiarization(SpeakerTag tag);
  QCoro::Task<QList<DiarMerge>> takeDiarMerges(SpeakerTag tag);
  QCoro::Task<std::optional<SpeakerMatch>> identifySpeaker(SpeakerTag tag, quint32 startMs, quint32 endMs);
  QCoro::Task<bool> enrollSpeakerRange(SpeakerTag tag, qint64 startMs, qint64 endMs, QString name);
  QCoro::Task<> enrollSpeaker(SpeakerTag tag, QString label, QString name);
  QCoro::Task<qint64> enrollFromMicrophone(QString name, quint32 seconds);
  QCoro::Task<SpeakerModelStatus> speakerModelStatus();
  QCoro::Task<QList<VoiceprintInfo>> listVoiceprints();
  QCoro::Task<> renameVoiceprint(qint64 id, QString name);
  QCoro::Task<> deleteVoiceprint(qint64 id);
  QCoro::Task<> setVoiceprintGroups(qint64 id, QString groups);
  QCoro::Task<QString> exportVoiceprints();
  QCoro::Task<quint32> importVoiceprints(QString json);
  QCoro::Task<> setActiveSpeakerGroups(QStringList groups);

 private:
  std::shared_ptr<CoreBinding> binding_;
};

}  // namespace parlivo
