/*
 * Turns each operation of the core into one call on the binding, by function name and with
 * arguments encoded by callArgs(). For a single answer, CallAwaiter suspends a coroutine until the
 * reply comes; askCore() then decodes it, while runCore() only checks that it is JSON. For a flow
 * of events, startStream() returns a stream object that a StreamSink feeds. Failed calls surface
 * as CoreError in the first case and as the stream's failed signal in the second. Pending calls
 * refer to the binding without owning it, so it must outlive them.
 */
#include "core_client/core_client.h"

#include <QPointer>
#include <coroutine>
#include <nlohmann/json.hpp>

#include "core_client/call_args.h"
#include "core_client/history_row_reader.h"
#include "core_client/record_codec.h"
#include "core_client/text_event.h"

namespace parlivo {

using nlohmann::json;

// The first line of the report becomes what() and the whole stays in report(): "a\nb" gives the
// message "a".
CoreError::CoreError(const QString& report)
    : std::runtime_error(report.section(QLatin1Char('\n'), 0, 0).toStdString()), report_(report) {}

namespace {

// co_await on one core call: resumes with the reply's text or throws CoreError. Always await it
// as a local: GCC 12 destroys a temporary awaiter of a co_await expression twice.
class CallAwaiter {
 public:
  CallAwaiter(CoreBinding& b, const char* f, QByteArray a) : binding(b), function(f), args(std::move(a)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The callback writes into this awaiter, which lives in the suspended coroutine's frame, so
    // that frame must exist until the reply comes. The reply must also come after call() has
    // returned: resuming may finish the coroutine and free `args` while the binding still reads
    // it.
    binding.call(function, args, [this, h](bool replyOk, const QByteArray& replyText) {
      ok = replyOk;
      text = replyText;
      h.resume();
    });
  }
  QByteArray await_resume() {
    if (!ok) throw CoreError(QString::fromUtf8(text));
    // Moves the reply out, so one awaiter serves one co_await.
    return std::move(text);
  }

 private:
  CoreBinding& binding;
  const char* function;
  QByteArray args;
  bool ok = false;
  QByteArray text;
};

CoreError notJson(const char* function, const char* why) {
  return CoreError(
      QStringLiteral("%1: the core's reply is not JSON (%2)").arg(QLatin1String(function), QString::fromUtf8(why)));
}

CoreError unexpected(const char* function, const char* why) {
  return CoreError(
      QStringLiteral("%1: unexpected reply (%2)").arg(QString::fromLatin1(function), QString::fromUtf8(why)));
}

json parseReply(const char* function, const QByteArray& text) {
  try {
    // Parsed from a pointer range, without a copy. An empty reply is an error too, since empty
    // text is not valid JSON.
    return json::parse(text.constData(), text.constData() + text.size());
  } catch (const json::exception& e) {
    throw notJson(function, e.what());
  }
}

template <typename T>
T decodeReply(const char* function, const json& j) {
  // Whatever the codec throws for a wrong type or a missing member is turned into CoreError, so
  // callers have one type to catch for a failed call and for a reply of the wrong shape.
  try {
    return codec::decode<T>(j);
  } catch (const std::exception& e) {
    throw unexpected(function, e.what());
  }
}

// Delivers a sink's events to a stream while the stream is alive; `Emit` decodes each event's
// JSON and emits it. A failed start call fails the stream and ends it.
template <typename Stream, typename Emit>
class StreamSink final : public CoreSink {
 public:
  StreamSink(Stream* stream, Emit emitter, int gatherMs)
      : stream_(stream), emitter_(std::move(emitter)), gatherMs_(gatherMs) {}
  int gatherMs() const override { return gatherMs_; }
  void onEvent(const QByteArray& text) override {
    // The binding may hold the sink longer than the caller holds the stream. The QPointer turns
    // null when the stream is destroyed, and events that arrive after that or after the end are
    // ignored.
    if (!stream_ || stream_->hasEnded()) return;
    try {
      emitter_(*stream_, text);
    } catch (const std::exception&) {
      // A malformed event is dropped; the stream goes on.
    }
  }
  void onEnd() override { end(); }
  void fail(const QString& report) {
    if (!stream_ || stream_->hasEnded()) return;
    // Emitted before the end, so a listener learns the reason first. Only the report's top line is
    // passed on.
    emit stream_->failed(report.section(QLatin1Char('\n'), 0, 0));
    end();
  }

 private:
  void end() {
    if (stream_) StreamEnder::end(*stream_);
  }
  QPointer<Stream> stream_;
  Emit emitter_;
  int gatherMs_;
};

template <typename Stream, typename Emit>
std::unique_ptr<Stream> startStream(CoreBinding& b, const char* function, QByteArray args, Emit emitter,
                                    int gatherMs = 0) {
  auto stream = std::make_unique<Stream>();
  auto sink = std::make_shared<StreamSink<Stream, Emit>>(stream.get(), std::move(emitter), gatherMs);
  // The reply callback holds the sink weakly, so it does not prolong the sink's life; the
  // binding's own reference does that until the core drops it. Because replies and events come
  // only after call() has returned, the caller has time to connect to the returned stream before
  // the first one.
  std::weak_ptr<StreamSink<Stream, Emit>> weak = sink;
  b.call(
      function, args,
      [weak](bool ok, const QByteArray& text) {
        // Success needs no action here: the data arrives through the sink, and its onEnd() ends
        // the stream.
        if (ok) return;
        if (auto s = weak.lock()) s->fail(QString::fromUtf8(text));
      },
      sink);
  return stream;
}

// One core call whose reply is decoded as T.
template <typename T>
QCoro::Task<T> askCore(CoreBinding& b, const char* function, QByteArray args) {
  // `args` is taken by value and moved into the awaiter, so it lives in the coroutine's frame.
  // `function` is kept as a bare pointer, which must stay valid until the reply is decoded, as it
  // is also used in error texts.
  CallAwaiter call(b, function, std::move(args));
  const QByteArray text = co_await call;
  co_return decodeReply<T>(function, parseReply(function, text));
}

// One core call whose reply carries nothing.
QCoro::Task<> runCore(CoreBinding& b, const char* function, QByteArray args) {
  CallAwaiter call(b, function, std::move(args));
  // The parsed value is dropped, but parsing still matters: a failed call throws from co_await,
  // and a reply that is not JSON throws here.
  parseReply(function, co_await call);
}

}  // namespace

void StreamEnder::end(CoreStream& s) { s.markEnded(); }

CoreClient::CoreClient(std::shared_ptr<CoreBinding> binding) : binding_(std::move(binding)) {}

// With no values callArgs() gives "[]", since the binding expects an array even for a call without
// arguments.
QCoro::Task<> CoreClient::initApp() { return runCore(*binding_, "api::simple::init_app", callArgs()); }

QCoro::Task<qint64> CoreClient::beginSession(QString title) {
  return askCore<qint64>(*binding_, "api::storage::begin_session", callArgs(title));
}

QCoro::Task<> CoreClient::endSession(qint64 id) {
  return runCore(*binding_, "api::storage::end_session", callArgs(id));
}

QCoro::Task<QList<SessionInfo>> CoreClient::listSessions(quint32 limit) {
  return askCore<QList<SessionInfo>>(*binding_, "api::storage::list_sessions", callArgs(limit));
}

QCoro::Task<> CoreClient::renameSession(qint64 id, QString title) {
  // The array is positional, so the order here must match the core function's parameters: id 7 and
  // title "a" go out as [7,"a"].
  return runCore(*binding_, "api::storage::rename_session", callArgs(id, title));
}

QCoro::Task<> CoreClient::deleteSession(qint64 id) {
  return runCore(*binding_, "api::storage::delete_session", callArgs(id));
}

QCoro::Task<> CoreClient::saveTranscript(qint64 sessionId, const HistoryRow& line) {
  // Not a coroutine itself: the line is encoded before this returns, so the caller's HistoryRow
  // need not outlive the call. An absent optional text still takes its place, as null, which keeps
  // the later arguments in position.
  return runCore(*binding_, "api::storage::save_transcript",
                 callArgs(sessionId, line.source, line.sentenceIndex, line.timeMs, line.original, line.translation,
                          line.speakerId, line.speakerName, line.localLabel));
}

QCoro::Task<> CoreClient::deleteTranscript(qint64 sessionId, SpeakerTag tag, qint32 sentenceIndex) {
  return runCore(*binding_, "api::storage::delete_transcript", callArgs(sessionId, tag, sentenceIndex));
}

QCoro::Task<QList<HistoryRow>> CoreClient::sessionTranscripts(qint64 sessionId) {
  static constexpr const char* kFunction = "api::storage::session_transcripts";
  // Awaits the call directly instead of through askCore(), because readHistoryRows() takes the
  // reply's text and not a parsed json value. The two handlers below therefore repeat the error
  // mapping of parseReply() and decodeReply().
  CallAwaiter call(*binding_, kFunction, callArgs(sessionId));
  const QByteArray text = co_await call;
  try {
    co_return codec::readHistoryRows(text);
  } catch (const codec::NotJson& e) {
    throw notJson(kFunction, e.what());
  } catch (const std::exception& e) {
    throw unexpected(kFunction, e.what());
  }
}

QCoro::Task<QList<SearchHit>> CoreClient::searchTranscript(QString query, quint32 limit) {
  return askCore<QList<SearchHit>>(*binding_, "api::storage::search_transcript", callArgs(query, limit));
}

QCoro::Task<qint64> CoreClient::createSegment(qint64 sessionId, QString title, qint64 startMs) {
  return askCore<qint64>(*binding_, "api::storage::create_segment", callArgs(sessionId, title, startMs));
}

QCoro::Task<> CoreClient::closeSegments(qint64 sessionId, qint64 endMs) {
  return runCore(*binding_, "api::storage::close_segments", callArgs(sessionId, endMs));
}

QCoro::Task<QList<SegmentInfo>> CoreClient::listSegments(qint64 sessionId) {
  return askCore<QList<SegmentInfo>>(*binding_, "api::storage::list_segments", callArgs(sessionId));
}

QCoro::Task<> CoreClient::saveSegmentSummary(qint64 segmentId, QString summary, qint64 summarizedUpto) {
  return runCore(*binding_, "api::storage::save_segment_summary", callArgs(segmentId, summary, summarizedUpto));
}

QCoro::Task<bool> CoreClient::storeAvailable() {
  return askCore<bool>(*binding_, "api::storage::store_available", callArgs());
}

bool CoreClient::writeBackLog(int timeoutMs) {
  // Blocks the calling thread for up to `timeoutMs` instead of returning a task, as a coroutine
  // could not be resumed once the event loop has stopped.
  return binding_->callAndWait("api::storage::write_back_log", callArgs(), timeoutMs);
}

namespace {
// Lets the parser's exception through, unlike parseReply(): its callers run inside
// StreamSink::onEvent(), which drops the event and keeps the stream going.
json parsed(const QByteArray& text) { return json::parse(text.constData(), text.constData() + text.size()); }
// Levels come about 30 times a second per channel; their readers (the meters, the watchdog, the
// echo check) need no more than ten deliveries a second.
constexpr int kLevelGatherMs = 100;
// At about 30 levels a second, a wait of 100 ms gathers some three events per delivery; each is
// still decoded and emitted by itself, in order.
auto emitLevel = [](LevelStream& s, const QByteArray& text) { emit s.level(codec::decode<AudioLevel>(parsed(text))); };
auto emitSegment = [](SegmentStream& s, const QByteArray& text) {
  emit s.segment(codec::decode<DiarSegment>(parsed(text)));
};
// A line goes on as the bytes its JSON string spells; anything but a string is dropped.
auto emitLine = [](LineStream& s, const QByteArray& text) {
  if (auto line = decodeTextEvent(text)) emit s.line(*line);
};
}  // namespace

std::unique_ptr<LevelStream> CoreClient::startMicrophone() {
  // Returns at once, before the core has answered; a microphone that cannot be started is reported
  // later through the stream's failed signal.
  return startStream<LevelStream>(*binding_, "api::audio::start_microphone", callArgs(), emitLevel,
                                  kLevelGatherMs);
}

std::unique_ptr<LevelStream> CoreClient::startLoopback() {
  return startStream<LevelStream>(*binding_, "api::audio::start_loopback", callArgs(), emitLevel,
                                  kLevelGatherMs);
}

QCoro::Task<> CoreClient::stopCapture() { return runCore(*binding_, "api::audio::stop_capture", callArgs()); }

QCoro::Task<> CoreClient::stopCaptureTag(SpeakerTag tag) {
  return runCore(*binding_, "api::audio::stop_capture_tag", callArgs(tag));
}

QCoro::Task<std::optional<QString>> CoreClient::captureError(SpeakerTag tag) {
  return askCore<std::optional<QString>>(*binding_, "api::audio::capture_error", callArgs(tag));
}

QCoro::Task<> CoreClient::setSessionClock(qint64 ms) {
  // A negative time is raised to 0, so -5 is sent as 0.
  return runCore(*binding_, "api::audio::set_session_clock", callArgs(std::max<qint64>(0, ms)));
}

std::unique_ptr<LineStream> CoreClient::startRecognition(const char* function, QByteArray args) {
  // The caller supplies both the function name and the finished argument text, as start calls
  // differ between providers. No gathering time is given, so each line is delivered at once.
  return startStream<LineStream>(*binding_, function, std::move(args), emitLine);
}

QCoro::Task<> CoreClient::stopStreaming(SpeakerTag tag) {
  return runCore(*binding_, "api::stream::stop_streaming", callArgs(tag));
}

QCoro::Task<> CoreClient::stopAllStreaming() {
  return runCore(*binding_, "api::stream::stop_all_streaming", callArgs());
}

QCoro::Task<QString> CoreClient::syncHotwords(HotwordSyncConfig config, QList<Hotword> words,
                                              std::optional<QString> phraseId) {
  // An absent `phraseId` is sent as null, so the array has three elements either way.
  return askCore<QString>(*binding_, "api::hotwords::sync_hotwords", callArgs(config, words, phraseId));
}

std::unique_ptr<SegmentStream> CoreClient::startDiarization(SpeakerTag tag) {
  // Segments are not gathered either: the default of 0 delivers each as it comes.
  return startStream<SegmentStream>(*binding_, "api::diarize::start_diarization", callArgs(tag), emitSegment);
}

QCoro::Task<> CoreClient::stopDiarization(SpeakerTag tag) {
  return runCore(*binding_, "api::diarize::stop_diarization", callArgs(tag));
}

QCoro::Task<QList<DiarMerge>> CoreClient::takeDiarMerges(SpeakerTag tag) {
  return askCore<QList<DiarMerge>>(*binding_, "api::diarize::take_diar_merges", callArgs(tag));
}

QCoro::Task<std::optional<SpeakerMatch>> CoreClient::identifySpeaker(SpeakerTag tag, quint32 startMs, quint32 endMs) {
  // Widening from quint32 to qint64 keeps every value, and the digits written are the same.
  return askCore<std::optional<SpeakerMatch>>(*binding_, "api::diarize::identify_speaker",
                                              callArgs(tag, qint64(startMs), qint64(endMs)));
}

QCoro::Task<bool> CoreClient::enrollSpeakerRange(SpeakerTag tag, qint64 startMs, qint64 endMs, QString name) {
  return askCore<bool>(*binding_, "api::diarize::enroll_speaker_range", callArgs(tag, startMs, endMs, name));
}

QCoro::Task<> CoreClient::enrollSpeaker(SpeakerTag tag, QString label, QString name) {
  return runCore(*binding_, "api::diarize::enroll_speaker", callArgs(tag, label, name));
}

QCoro::Task<qint64> CoreClient::enrollFromMicrophone(QString name, quint32 seconds) {
  return askCore<qint64>(*binding_, "api::diarize::enroll_from_microphone", callArgs(name, seconds));
}

QCoro::Task<SpeakerModelStatus> CoreClient::speakerModelStatus() {
  return askCore<SpeakerModelStatus>(*binding_, "api::diarize::speaker_model_status", callArgs());
}

QCoro::Task<QList<VoiceprintInfo>> CoreClient::listVoiceprints() {
  return askCore<QList<VoiceprintInfo>>(*binding_, "api::diarize::list_voiceprints", callArgs());
}

QCoro::Task<> CoreClient::renameVoiceprint(qint64 id, QString name) {
  return runCore(*binding_, "api::diarize::rename_voiceprint", callArgs(id, name));
}

QCoro::Task<> CoreClient::deleteVoiceprint(qint64 id) {
  return runCore(*binding_, "api::diarize::delete_voiceprint", callArgs(id));
}

QCoro::Task<> CoreClient::setVoiceprintGroups(qint64 id, QString groups) {
  // `groups` is a single text here, whereas setActiveSpeakerGroups() sends a list.
  return runCore(*binding_, "api::diarize::set_voiceprint_groups", callArgs(id, groups));
}

QCoro::Task<QString> CoreClient::exportVoiceprints() {
  return askCore<QString>(*binding_, "api::diarize::export_voiceprints", callArgs());
}

QCoro::Task<quint32> CoreClient::importVoiceprints(QString text) {
  return askCore<quint32>(*binding_, "api::diarize::import_voiceprints", callArgs(text));
}

QCoro::Task<> CoreClient::setActiveSpeakerGroups(QStringList groups) {
  // The list is one argument, so it is nested in the outer array: groups a and b give [["a","b"]],
  // and an empty list gives [[]], not [].
  return runCore(*binding_, "api::diarize::set_active_speaker_groups", callArgs(groups));
}

}  // namespace parlivo
