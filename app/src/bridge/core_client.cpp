/*
 * Turns typed calls into JSON requests on a CoreBinding, and the replies back into typed values. A
 * one-shot method packs its arguments into a JSON array, awaits the CallAwaiter that callCore
 * builds and, where it has a result, passes the reply through decodeReply; a failed call, a reply
 * that is not JSON and one that does not decode all reach the caller as CoreError. A method that
 * returns a stream goes through startStream instead, where a StreamSink turns events into signals
 * and a failed start becomes the stream's failed signal. Arguments carry no names, so their order
 * is part of the contract with the core.
 */
#include "bridge/core_client.h"

#include <QPointer>
#include <coroutine>
#include <nlohmann/json.hpp>

#include "bridge/record_codec.h"

namespace parlivo {

using nlohmann::json;

// The exception's what() carries just the first line, while report_ keeps the whole text: "no
// device\ndetails" gives a what() of "no device".
CoreError::CoreError(const QString& report)
    : std::runtime_error(report.section(QLatin1Char('\n'), 0, 0).toStdString()), report_(report) {}

namespace {

// co_await on one core call: resumes with the reply's JSON or throws CoreError. Always await it
// as a local: GCC 12 destroys a temporary awaiter of a co_await expression twice.
class CallAwaiter {
 public:
  CallAwaiter(CoreBinding& b, QString f, QByteArray a) : binding(b), function(std::move(f)), args(std::move(a)) {}

  // Never ready, so the request is sent at the co_await and not when callCore builds the awaiter.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The callback writes into this awaiter, which sits in the suspended coroutine's frame, so
    // that frame must still exist when the reply comes. Both fields are set before the resume
    // because await_resume reads them at once.
    binding.call(function, args, [this, h](bool replyOk, const QByteArray& replyText) {
      ok = replyOk;
      text = replyText;
      h.resume();
    });
  }
  json await_resume() {
    // Tested before parsing, because the text of a failed call is an error report and not JSON.
    if (!ok) throw CoreError(QString::fromUtf8(text));
    try {
      // An empty reply does not parse, so even a call whose result is ignored needs some JSON
      // back, such as null.
      return json::parse(text.constData(), text.constData() + text.size());
    } catch (const json::exception& e) {
      // Both places are filled by one arg call, so a "%1" inside the parser's message is left as
      // it is.
      throw CoreError(
          QStringLiteral("%1: the core's reply is not JSON (%2)").arg(function, QString::fromUtf8(e.what())));
    }
  }

 private:
  // Not owned; it is used just while the call is being sent.
  CoreBinding& binding;
  QString function;
  QByteArray args;
  bool ok = false;
  QByteArray text;
};

CallAwaiter callCore(CoreBinding& b, const char* function, const json& args) {
  const std::string dumped = args.dump();
  // The QByteArray copies the bytes, since the dumped string ends with this function while the
  // awaiter keeps its arguments until the co_await.
  return CallAwaiter(b, QString::fromLatin1(function), QByteArray(dumped.data(), qsizetype(dumped.size())));
}

template <typename T>
T decodeReply(const char* function, const json& j) {
  // Rethrown with the function's name in front, as in "api::storage::begin_session: unexpected
  // reply (...)", so a caller catches one type for a failed call and for a reply of the wrong
  // shape.
  try {
    return codec::decode<T>(j);
  } catch (const std::exception& e) {
    throw CoreError(
        QStringLiteral("%1: unexpected reply (%2)").arg(QString::fromLatin1(function), QString::fromUtf8(e.what())));
  }
}

// Delivers a sink's events to a stream while the stream is alive; decodes each event with
// `Decode`. A failed start call fails the stream and ends it.
template <typename Stream, typename Emit>
class StreamSink final : public CoreSink {
 public:
  StreamSink(Stream* stream, Emit emitter) : stream_(stream), emitter_(std::move(emitter)) {}
  void onEvent(const QByteArray& text) override {
    // The pointer turns null once the owner deletes the stream, so late events stop here.
    if (!stream_ || stream_->hasEnded()) return;
    try {
      // The catch also covers what the emitter calls: a std::exception from a directly connected
      // slot is swallowed along with decode errors.
      emitter_(*stream_, json::parse(text.constData(), text.constData() + text.size()));
    } catch (const std::exception&) {
      // A malformed event is dropped; the stream goes on.
    }
  }
  void onEnd() override { end(); }
  void fail(const QString& report) {
    if (!stream_ || stream_->hasEnded()) return;
    // A slot connected to this signal may delete the stream, which is why end() tests the pointer
    // again.
    emit stream_->failed(report.section(QLatin1Char('\n'), 0, 0));
    end();
  }

 private:
  void end() {
    if (stream_) StreamEnder::end(*stream_);
  }
  QPointer<Stream> stream_;
  Emit emitter_;
};

// Returns without waiting for the reply. The stream belongs to the caller and the sink is handed
// to the binding; the sink sees the stream through a QPointer alone, so either may go first. A
// failed start shows up later through the failed signal, so the caller should connect to it
// straight away.
template <typename Stream, typename Emit>
std::unique_ptr<Stream> startStream(CoreBinding& b, const char* function, const json& args, Emit emitter) {
  auto stream = std::make_unique<Stream>();
  auto sink = std::make_shared<StreamSink<Stream, Emit>>(stream.get(), std::move(emitter));
  const std::string dumped = args.dump();
  // Weak, so that the reply callback does not keep the sink alive; once the sink is gone, a
  // failure has nobody to reach and is dropped.
  std::weak_ptr<StreamSink<Stream, Emit>> weak = sink;
  b.call(
      QString::fromLatin1(function), QByteArray(dumped.data(), qsizetype(dumped.size())),
      [weak](bool ok, const QByteArray& text) {
        // Success carries nothing for the stream: its data comes through the sink, so the reply's
        // text is ignored.
        if (ok) return;
        if (auto s = weak.lock()) s->fail(QString::fromUtf8(text));
      },
      sink);
  return stream;
}

json tagJson(SpeakerTag t) { return codec::encode(t); }

}  // namespace

void StreamEnder::end(CoreStream& s) { s.markEnded(); }

CoreClient::CoreClient(std::shared_ptr<CoreBinding> binding) : binding_(std::move(binding)) {}

// QCoro tasks start eagerly, so here and in the other coroutines the request goes out when the
// method is called, not when its caller awaits the task.
QCoro::Task<> CoreClient::initApp() {
  const json args = json::array();
  auto call = callCore(*binding_, "api::simple::init_app", args);
  co_await call;
}

QCoro::Task<qint64> CoreClient::beginSession(QString title) {
  const json args = json::array({codec::encode(title)});
  auto call = callCore(*binding_, "api::storage::begin_session", args);
  auto j = co_await call;
  co_return decodeReply<qint64>("api::storage::begin_session", j);
}

QCoro::Task<QList<SessionInfo>> CoreClient::listSessions(quint32 limit) {
  // The limit is passed on as given; 0 gets no special treatment on this side.
  const json args = json::array({limit});
  auto call = callCore(*binding_, "api::storage::list_sessions", args);
  auto j = co_await call;
  co_return decodeReply<QList<SessionInfo>>("api::storage::list_sessions", j);
}

QCoro::Task<> CoreClient::renameSession(qint64 id, QString title) {
  // With id 7 the payload is an array holding 7 and then the title; position alone tells the core
  // which is which.
  const json args = json::array({id, codec::encode(title)});
  auto call = callCore(*binding_, "api::storage::rename_session", args);
  co_await call;
}

QCoro::Task<> CoreClient::deleteSession(qint64 id) {
  const json args = json::array({id});
  auto call = callCore(*binding_, "api::storage::delete_session", args);
  co_await call;
}

QCoro::Task<> CoreClient::saveTranscript(qint64 sessionId, SpeakerTag tag, qint32 sentenceIndex, qint32 timeMs,
                                         QString original, QString translation, std::optional<QString> speakerId,
                                         std::optional<QString> speakerName, std::optional<QString> localLabel) {
  // The two texts share a type, as do the three optional ones, so a swapped pair would still
  // compile. Empty optionals are encoded too, which keeps the array at nine elements. As a qint32,
  // timeMs ends at 2,147,483,647, about 24.8 days.
  const json args =
      json::array({sessionId, tagJson(tag), sentenceIndex, timeMs, codec::encode(original), codec::encode(translation),
                   codec::encode(speakerId), codec::encode(speakerName), codec::encode(localLabel)});
  auto call = callCore(*binding_, "api::storage::save_transcript", args);
  co_await call;
}

// Names the line by the same three leading values that saveTranscript sends, so the caller must
// keep the index it saved with.
QCoro::Task<> CoreClient::deleteTranscript(qint64 sessionId, SpeakerTag tag, qint32 sentenceIndex) {
  const json args = json::array({sessionId, tagJson(tag), sentenceIndex});
  auto call = callCore(*binding_, "api::storage::delete_transcript", args);
  co_await call;
}

QCoro::Task<QList<HistoryRow>> CoreClient::sessionTranscripts(qint64 sessionId) {
  const json args = json::array({sessionId});
  auto call = callCore(*binding_, "api::storage::session_transcripts", args);
  auto j = co_await call;
  co_return decodeReply<QList<HistoryRow>>("api::storage::session_transcripts", j);
}

QCoro::Task<QList<SearchHit>> CoreClient::searchTranscript(QString query, quint32 limit) {
  const json args = json::array({codec::encode(query), limit});
  auto call = callCore(*binding_, "api::storage::search_transcript", args);
  auto j = co_await call;
  co_return decodeReply<QList<SearchHit>>("api::storage::search_transcript", j);
}

QCoro::Task<qint64> CoreClient::createSegment(qint64 sessionId, QString title, qint64 startMs) {
  const json args = json::array({sessionId, codec::encode(title), startMs});
  auto call = callCore(*binding_, "api::storage::create_segment", args);
  auto j = co_await call;
  co_return decodeReply<qint64>("api::storage::create_segment", j);
}

// Takes a session's id, not the value createSegment returned; both are qint64, so the compiler
// does not catch a mix-up.
QCoro::Task<> CoreClient::closeSegments(qint64 sessionId, qint64 endMs) {
  const json args = json::array({sessionId, endMs});
  auto call = callCore(*binding_, "api::storage::close_segments", args);
  co_await call;
}

QCoro::Task<QList<SegmentInfo>> CoreClient::listSegments(qint64 sessionId) {
  const json args = json::array({sessionId});
  auto call = callCore(*binding_, "api::storage::list_segments", args);
  auto j = co_await call;
  co_return decodeReply<QList<SegmentInfo>>("api::storage::list_segments", j);
}

// Unlike closeSegments, this one wants the segment's id.
QCoro::Task<> CoreClient::saveSegmentSummary(qint64 segmentId, QString summary, qint64 summarizedUpto) {
  const json args = json::array({segmentId, codec::encode(summary), summarizedUpto});
  auto call = callCore(*binding_, "api::storage::save_segment_summary", args);
  co_await call;
}

QCoro::Task<quint32> CoreClient::pendingAudioCount(SpeakerTag tag) {
  const json args = json::array({tagJson(tag)});
  auto call = callCore(*binding_, "api::storage::pending_audio_count", args);
  auto j = co_await call;
  co_return decodeReply<quint32>("api::storage::pending_audio_count", j);
}

namespace {
// In these emitters the decoding is the signal's argument and so runs first: when it throws,
// nothing is emitted and onEvent drops the event. Each is copied into its sink, so a new kind of
// stream needs an emitter of its own.
auto emitLevel = [](LevelStream& s, const json& j) { emit s.level(codec::decode<AudioLevel>(j)); };
auto emitLine = [](LineStream& s, const json& j) { emit s.line(codec::decode<QString>(j)); };
auto emitSegment = [](SegmentStream& s, const json& j) { emit s.segment(codec::decode<DiarSegment>(j)); };
}  // namespace

// Deleting the returned stream ends delivery on this side; stopping the capture itself takes
// stopCapture or stopCaptureTag.
std::unique_ptr<LevelStream> CoreClient::startMicrophone() {
  return startStream<LevelStream>(*binding_, "api::audio::start_microphone", json::array(), emitLevel);
}

std::unique_ptr<LevelStream> CoreClient::startLoopback() {
  return startStream<LevelStream>(*binding_, "api::audio::start_loopback", json::array(), emitLevel);
}

QCoro::Task<> CoreClient::stopCapture() {
  const json args = json::array();
  auto call = callCore(*binding_, "api::audio::stop_capture", args);
  co_await call;
}

QCoro::Task<> CoreClient::stopCaptureTag(SpeakerTag tag) {
  const json args = json::array({tagJson(tag)});
  auto call = callCore(*binding_, "api::audio::stop_capture_tag", args);
  co_await call;
}

// The optional is the core's answer, while a thrown CoreError means that asking failed.
QCoro::Task<std::optional<QString>> CoreClient::captureError(SpeakerTag tag) {
  const json args = json::array({tagJson(tag)});
  auto call = callCore(*binding_, "api::audio::capture_error", args);
  auto j = co_await call;
  co_return decodeReply<std::optional<QString>>("api::audio::capture_error", j);
}

// The configuration is encoded and dumped before this returns, so the caller's reference need not
// outlive the call.
std::unique_ptr<LineStream> CoreClient::startTingwu(const TingwuStartConfig& config, SpeakerTag tag) {
  return startStream<LineStream>(*binding_, "api::stream::start_tingwu",
                                 json::array({codec::encode(config), tagJson(tag)}), emitLine);
}

std::unique_ptr<LineStream> CoreClient::startQwen(const QwenStartConfig& config, SpeakerTag tag) {
  return startStream<LineStream>(*binding_, "api::stream::start_qwen",
                                 json::array({codec::encode(config), tagJson(tag)}), emitLine);
}

std::unique_ptr<LineStream> CoreClient::startStreaming(const QString& address, const QString& token, SpeakerTag tag) {
  // Address and token have the same type, so exchanging them would compile; the address goes
  // first.
  return startStream<LineStream>(*binding_, "api::stream::start_streaming",
                                 json::array({codec::encode(address), codec::encode(token), tagJson(tag)}), emitLine);
}

QCoro::Task<> CoreClient::stopStreaming(SpeakerTag tag) {
  const json args = json::array({tagJson(tag)});
  auto call = callCore(*binding_, "api::stream::stop_streaming", args);
  co_await call;
}

QCoro::Task<> CoreClient::stopAllStreaming() {
  const json args = json::array();
  auto call = callCore(*binding_, "api::stream::stop_all_streaming", args);
  co_await call;
}

QCoro::Task<QString> CoreClient::syncHotwords(HotwordSyncConfig config, QList<Hotword> words,
                                              std::optional<QString> phraseId) {
  // An empty phraseId still takes its place, so the array has three elements in each case.
  const json args = json::array({codec::encode(config), codec::encode(words), codec::encode(phraseId)});
  auto call = callCore(*binding_, "api::hotwords::sync_hotwords", args);
  auto j = co_await call;
  co_return decodeReply<QString>("api::hotwords::sync_hotwords", j);
}

// Segments are pushed as signals, whereas merges have to be asked for with takeDiarMerges.
std::unique_ptr<SegmentStream> CoreClient::startDiarization(SpeakerTag tag) {
  return startStream<SegmentStream>(*binding_, "api::diarize::start_diarization", json::array({tagJson(tag)}),
                                    emitSegment);
}

QCoro::Task<> CoreClient::stopDiarization(SpeakerTag tag) {
  const json args = json::array({tagJson(tag)});
  auto call = callCore(*binding_, "api::diarize::stop_diarization", args);
  co_await call;
}

QCoro::Task<QList<DiarMerge>> CoreClient::takeDiarMerges(SpeakerTag tag) {
  const json args = json::array({tagJson(tag)});
  auto call = callCore(*binding_, "api::diarize::take_diar_merges", args);
  auto j = co_await call;
  co_return decodeReply<QList<DiarMerge>>("api::diarize::take_diar_merges", j);
}

// These bounds are quint32, which in milliseconds reaches about 49.7 days; enrollSpeakerRange
// takes qint64, so passing its values here may narrow them.
QCoro::Task<std::optional<SpeakerMatch>> CoreClient::identifySpeaker(SpeakerTag tag, quint32 startMs, quint32 endMs) {
  const json args = json::array({tagJson(tag), startMs, endMs});
  auto call = callCore(*binding_, "api::diarize::identify_speaker", args);
  auto j = co_await call;
  co_return decodeReply<std::optional<SpeakerMatch>>("api::diarize::identify_speaker", j);
}

QCoro::Task<bool> CoreClient::enrollSpeakerRange(SpeakerTag tag, qint64 startMs, qint64 endMs, QString name) {
  const json args = json::array({tagJson(tag), startMs, endMs, codec::encode(name)});
  auto call = callCore(*binding_, "api::diarize::enroll_speaker_range", args);
  auto j = co_await call;
  // A false from the core is returned as an ordinary value and does not throw, so the caller has
  // to look at it.
  co_return decodeReply<bool>("api::diarize::enroll_speaker_range", j);
}

QCoro::Task<> CoreClient::enrollSpeaker(SpeakerTag tag, QString label, QString name) {
  // The label comes before the name; both are strings, so the compiler would accept them reversed.
  const json args = json::array({tagJson(tag), codec::encode(label), codec::encode(name)});
  auto call = callCore(*binding_, "api::diarize::enroll_speaker", args);
  co_await call;
}

QCoro::Task<qint64> CoreClient::enrollFromMicrophone(QString name, quint32 seconds) {
  const json args = json::array({codec::encode(name), seconds});
  auto call = callCore(*binding_, "api::diarize::enroll_from_microphone", args);
  // Nothing here bounds the wait: the coroutine stays suspended until the core replies.
  auto j = co_await call;
  co_return decodeReply<qint64>("api::diarize::enroll_from_microphone", j);
}

QCoro::Task<QList<VoiceprintInfo>> CoreClient::listVoiceprints() {
  const json args = json::array();
  auto call = callCore(*binding_, "api::diarize::list_voiceprints", args);
  auto j = co_await call;
  co_return decodeReply<QList<VoiceprintInfo>>("api::diarize::list_voiceprints", j);
}

QCoro::Task<> CoreClient::renameVoiceprint(qint64 id, QString name) {
  const json args = json::array({id, codec::encode(name)});
  auto call = callCore(*binding_, "api::diarize::rename_voiceprint", args);
  co_await call;
}

QCoro::Task<> CoreClient::deleteVoiceprint(qint64 id) {
  const json args = json::array({id});
  auto call = callCore(*binding_, "api::diarize::delete_voiceprint", args);
  co_await call;
}

// The groups travel as one string, unsplit, unlike the list that setActiveSpeakerGroups takes.
QCoro::Task<> CoreClient::setVoiceprintGroups(qint64 id, QString groups) {
  const json args = json::array({id, codec::encode(groups)});
  auto call = callCore(*binding_, "api::diarize::set_voiceprint_groups", args);
  co_await call;
}

QCoro::Task<QString> CoreClient::exportVoiceprints() {
  const json args = json::array();
  auto call = callCore(*binding_, "api::diarize::export_voiceprints", args);
  auto j = co_await call;
  co_return decodeReply<QString>("api::diarize::export_voiceprints", j);
}

QCoro::Task<quint32> CoreClient::importVoiceprints(QString text) {
  const json args = json::array({codec::encode(text)});
  auto call = callCore(*binding_, "api::diarize::import_voiceprints", args);
  auto j = co_await call;
  co_return decodeReply<quint32>("api::diarize::import_voiceprints", j);
}

QCoro::Task<> CoreClient::setActiveSpeakerGroups(QStringList groups) {
  // The list is a single argument inside the outer array, so two groups still make an array of one
  // element.
  const json args = json::array({codec::encode(groups)});
  auto call = callCore(*binding_, "api::diarize::set_active_speaker_groups", args);
  co_await call;
}

}  // namespace parlivo
