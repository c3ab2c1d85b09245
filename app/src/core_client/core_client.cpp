#include "core_client/core_client.h"

#include <QPointer>
#include <charconv>
#include <coroutine>
#include <nlohmann/json.hpp>

#include "core_client/history_rows.h"
#include "core_client/record_codec.h"
#include "core_client/text_event.h"

namespace parlivo {

using nlohmann::json;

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
    binding.call(function, args, [this, h](bool replyOk, const QByteArray& replyText) {
      ok = replyOk;
      text = replyText;
      h.resume();
    });
  }
  QByteArray await_resume() {
    if (!ok) throw CoreError(QString::fromUtf8(text));
    return std::move(text);
  }

 private:
  CoreBinding& binding;
  const char* function;
  QByteArray args;
  bool ok = false;
  QByteArray text;
};

// The arguments of a call made for every line, written as JSON text as they come: nlohmann's
// writer would decode the UTF-8 of each text again, byte by byte.
class ArgsText {
 public:
  ArgsText() {
    out_.reserve(256);
    out_ += '[';
  }
  ArgsText& operator<<(qint64 n) {
    comma();
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    out_.append(digits, qsizetype(r.ptr - digits));
    return *this;
  }
  ArgsText& operator<<(SpeakerTag t) {
    comma();
    out_ += t == SpeakerTag::SelfSpeaker ? QByteArrayView("\"selfSpeaker\"") : QByteArrayView("\"others\"");
    return *this;
  }
  // A text as UTF-8 as QString::toUtf8 writes it (an unpaired surrogate becomes '?'), in one
  // pass from its UTF-16.
  ArgsText& operator<<(const QString& s) {
    comma();
    const qsizetype at = out_.size();
    out_.resize(at + 2 + 6 * s.size());  // a unit takes at most six bytes: a control's escape
    char* const begin = out_.data();
    char* o = begin + at;
    *o++ = '"';
    const auto* p = reinterpret_cast<const char16_t*>(s.utf16());
    const char16_t* const end = p + s.size();
    while (p < end) {
      const char16_t u = *p++;
      if (u < 0x80) {
        o = ascii(o, char(u));
      } else if (u < 0x800) {
        *o++ = char(0xC0 | (u >> 6));
        *o++ = char(0x80 | (u & 0x3F));
      } else if (!QChar::isSurrogate(u)) {
        *o++ = char(0xE0 | (u >> 12));
        *o++ = char(0x80 | ((u >> 6) & 0x3F));
        *o++ = char(0x80 | (u & 0x3F));
      } else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
        const char32_t c = QChar::surrogateToUcs4(u, *p++);
        *o++ = char(0xF0 | (c >> 18));
        *o++ = char(0x80 | ((c >> 12) & 0x3F));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
      } else {
        *o++ = '?';
      }
    }
    *o++ = '"';
    out_.truncate(o - begin);
    return *this;
  }
  ArgsText& operator<<(const std::optional<QString>& s) {
    if (s) return *this << *s;
    comma();
    out_ += "null";
    return *this;
  }
  QByteArray done() && {
    out_ += ']';
    return std::move(out_);
  }

 private:
  void comma() {
    if (out_.size() > 1) out_ += ',';
  }
  // One byte of ASCII at `o`, escaped where JSON needs it; returns where the next goes.
  static char* ascii(char* o, char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && c != '"' && c != '\\') {
      *o++ = c;
      return o;
    }
    *o++ = '\\';
    switch (c) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '\n': *o++ = 'n'; break;
      case '\r': *o++ = 'r'; break;
      case '\t': *o++ = 't'; break;
      case '\b': *o++ = 'b'; break;
      case '\f': *o++ = 'f'; break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        *o++ = 'u';
        *o++ = '0';
        *o++ = '0';
        *o++ = kHex[u >> 4];
        *o++ = kHex[u & 15];
      }
    }
    return o;
  }
  QByteArray out_;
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
    return json::parse(text.constData(), text.constData() + text.size());
  } catch (const json::exception& e) {
    throw notJson(function, e.what());
  }
}

template <typename T>
T decodeReply(const char* function, const json& j) {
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
  StreamSink(Stream* stream, Emit emitter) : stream_(stream), emitter_(std::move(emitter)) {}
  void onEvent(const QByteArray& text) override {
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

template <typename Stream, typename Emit>
std::unique_ptr<Stream> startStream(CoreBinding& b, const char* function, const json& args, Emit emitter) {
  auto stream = std::make_unique<Stream>();
  auto sink = std::make_shared<StreamSink<Stream, Emit>>(stream.get(), std::move(emitter));
  const std::string dumped = args.dump();
  std::weak_ptr<StreamSink<Stream, Emit>> weak = sink;
  b.call(
      function, QByteArray(dumped.data(), qsizetype(dumped.size())),
      [weak](bool ok, const QByteArray& text) {
        if (ok) return;
        if (auto s = weak.lock()) s->fail(QString::fromUtf8(text));
      },
      sink);
  return stream;
}

// A call's arguments as the JSON text the binding takes.
QByteArray argsText(const json& args) {
  const std::string dumped = args.dump();
  return QByteArray(dumped.data(), qsizetype(dumped.size()));
}
QByteArray argsText(ArgsText&& args) { return std::move(args).done(); }

// One core call whose reply is decoded as T; `args` is a json array or an ArgsText.
template <typename T, typename Args>
QCoro::Task<T> askCore(CoreBinding& b, const char* function, Args args) {
  CallAwaiter call(b, function, argsText(std::move(args)));
  const QByteArray text = co_await call;
  co_return decodeReply<T>(function, parseReply(function, text));
}

// One core call whose reply carries nothing.
template <typename Args>
QCoro::Task<> runCore(CoreBinding& b, const char* function, Args args) {
  CallAwaiter call(b, function, argsText(std::move(args)));
  parseReply(function, co_await call);
}

json tagJson(SpeakerTag t) { return codec::encode(t); }

}  // namespace

void StreamEnder::end(CoreStream& s) { s.markEnded(); }

CoreClient::CoreClient(std::shared_ptr<CoreBinding> binding) : binding_(std::move(binding)) {}

QCoro::Task<> CoreClient::initApp() { return runCore(*binding_, "api::simple::init_app", json::array()); }

QCoro::Task<qint64> CoreClient::beginSession(QString title) {
  return askCore<qint64>(*binding_, "api::storage::begin_session", json::array({codec::encode(title)}));
}

QCoro::Task<> CoreClient::endSession(qint64 id) {
  return runCore(*binding_, "api::storage::end_session", json::array({id}));
}

QCoro::Task<QList<SessionInfo>> CoreClient::listSessions(quint32 limit) {
  return askCore<QList<SessionInfo>>(*binding_, "api::storage::list_sessions", json::array({limit}));
}

QCoro::Task<> CoreClient::renameSession(qint64 id, QString title) {
  return runCore(*binding_, "api::storage::rename_session", json::array({id, codec::encode(title)}));
}

QCoro::Task<> CoreClient::deleteSession(qint64 id) {
  return runCore(*binding_, "api::storage::delete_session", json::array({id}));
}

QCoro::Task<> CoreClient::saveTranscript(qint64 sessionId, SpeakerTag tag, qint32 sentenceIndex, qint32 timeMs,
                                         QString original, QString translation, std::optional<QString> speakerId,
                                         std::optional<QString> speakerName, std::optional<QString> localLabel) {
  return runCore(*binding_, "api::storage::save_transcript",
                 ArgsText() << sessionId << tag << sentenceIndex << timeMs << original << translation << speakerId
                            << speakerName << localLabel);
}

QCoro::Task<> CoreClient::deleteTranscript(qint64 sessionId, SpeakerTag tag, qint32 sentenceIndex) {
  return runCore(*binding_, "api::storage::delete_transcript", json::array({sessionId, tagJson(tag), sentenceIndex}));
}

QCoro::Task<QList<HistoryRow>> CoreClient::sessionTranscripts(qint64 sessionId) {
  static constexpr const char* kFunction = "api::storage::session_transcripts";
  CallAwaiter call(*binding_, kFunction, argsText(json::array({sessionId})));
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
  return askCore<QList<SearchHit>>(*binding_, "api::storage::search_transcript",
                                   json::array({codec::encode(query), limit}));
}

QCoro::Task<qint64> CoreClient::createSegment(qint64 sessionId, QString title, qint64 startMs) {
  return askCore<qint64>(*binding_, "api::storage::create_segment",
                         json::array({sessionId, codec::encode(title), startMs}));
}

QCoro::Task<> CoreClient::closeSegments(qint64 sessionId, qint64 endMs) {
  return runCore(*binding_, "api::storage::close_segments", json::array({sessionId, endMs}));
}

QCoro::Task<QList<SegmentInfo>> CoreClient::listSegments(qint64 sessionId) {
  return askCore<QList<SegmentInfo>>(*binding_, "api::storage::list_segments", json::array({sessionId}));
}

QCoro::Task<> CoreClient::saveSegmentSummary(qint64 segmentId, QString summary, qint64 summarizedUpto) {
  return runCore(*binding_, "api::storage::save_segment_summary",
                 json::array({segmentId, codec::encode(summary), summarizedUpto}));
}

QCoro::Task<quint32> CoreClient::pendingAudioCount(SpeakerTag tag) {
  return askCore<quint32>(*binding_, "api::storage::pending_audio_count", json::array({tagJson(tag)}));
}

QCoro::Task<bool> CoreClient::storeAvailable() {
  return askCore<bool>(*binding_, "api::storage::store_available", json::array());
}

namespace {
json parsed(const QByteArray& text) { return json::parse(text.constData(), text.constData() + text.size()); }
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
  return startStream<LevelStream>(*binding_, "api::audio::start_microphone", json::array(), emitLevel);
}

std::unique_ptr<LevelStream> CoreClient::startLoopback() {
  return startStream<LevelStream>(*binding_, "api::audio::start_loopback", json::array(), emitLevel);
}

QCoro::Task<> CoreClient::stopCapture() { return runCore(*binding_, "api::audio::stop_capture", json::array()); }

QCoro::Task<> CoreClient::stopCaptureTag(SpeakerTag tag) {
  return runCore(*binding_, "api::audio::stop_capture_tag", json::array({tagJson(tag)}));
}

QCoro::Task<std::optional<QString>> CoreClient::captureError(SpeakerTag tag) {
  return askCore<std::optional<QString>>(*binding_, "api::audio::capture_error", json::array({tagJson(tag)}));
}

QCoro::Task<> CoreClient::setSessionClock(qint64 ms) {
  return runCore(*binding_, "api::audio::set_session_clock", json::array({std::max<qint64>(0, ms)}));
}

std::unique_ptr<LineStream> CoreClient::startTingwu(const TingwuStartConfig& config, SpeakerTag tag) {
  return startStream<LineStream>(*binding_, "api::stream::start_tingwu",
                                 json::array({codec::encode(config), tagJson(tag)}), emitLine);
}

std::unique_ptr<LineStream> CoreClient::startQwen(const QwenStartConfig& config, SpeakerTag tag) {
  return startStream<LineStream>(*binding_, "api::stream::start_qwen",
                                 json::array({codec::encode(config), tagJson(tag)}), emitLine);
}

std::unique_ptr<LineStream> CoreClient::startStreaming(const QString& address, const QString& token, SpeakerTag tag) {
  return startStream<LineStream>(*binding_, "api::stream::start_streaming",
                                 json::array({codec::encode(address), codec::encode(token), tagJson(tag)}), emitLine);
}

QCoro::Task<> CoreClient::stopStreaming(SpeakerTag tag) {
  return runCore(*binding_, "api::stream::stop_streaming", json::array({tagJson(tag)}));
}

QCoro::Task<> CoreClient::stopAllStreaming() {
  return runCore(*binding_, "api::stream::stop_all_streaming", json::array());
}

QCoro::Task<QString> CoreClient::syncHotwords(HotwordSyncConfig config, QList<Hotword> words,
                                              std::optional<QString> phraseId) {
  return askCore<QString>(*binding_, "api::hotwords::sync_hotwords",
                          json::array({codec::encode(config), codec::encode(words), codec::encode(phraseId)}));
}

std::unique_ptr<SegmentStream> CoreClient::startDiarization(SpeakerTag tag) {
  return startStream<SegmentStream>(*binding_, "api::diarize::start_diarization", json::array({tagJson(tag)}),
                                    emitSegment);
}

QCoro::Task<> CoreClient::stopDiarization(SpeakerTag tag) {
  return runCore(*binding_, "api::diarize::stop_diarization", json::array({tagJson(tag)}));
}

QCoro::Task<QList<DiarMerge>> CoreClient::takeDiarMerges(SpeakerTag tag) {
  return askCore<QList<DiarMerge>>(*binding_, "api::diarize::take_diar_merges", json::array({tagJson(tag)}));
}

QCoro::Task<std::optional<SpeakerMatch>> CoreClient::identifySpeaker(SpeakerTag tag, quint32 startMs, quint32 endMs) {
  return askCore<std::optional<SpeakerMatch>>(*binding_, "api::diarize::identify_speaker",
                                              ArgsText() << tag << qint64(startMs) << qint64(endMs));
}

QCoro::Task<bool> CoreClient::enrollSpeakerRange(SpeakerTag tag, qint64 startMs, qint64 endMs, QString name) {
  return askCore<bool>(*binding_, "api::diarize::enroll_speaker_range",
                       json::array({tagJson(tag), startMs, endMs, codec::encode(name)}));
}

QCoro::Task<> CoreClient::enrollSpeaker(SpeakerTag tag, QString label, QString name) {
  return runCore(*binding_, "api::diarize::enroll_speaker",
                 json::array({tagJson(tag), codec::encode(label), codec::encode(name)}));
}

QCoro::Task<qint64> CoreClient::enrollFromMicrophone(QString name, quint32 seconds) {
  return askCore<qint64>(*binding_, "api::diarize::enroll_from_microphone",
                         json::array({codec::encode(name), seconds}));
}

QCoro::Task<SpeakerModelStatus> CoreClient::speakerModelStatus() {
  return askCore<SpeakerModelStatus>(*binding_, "api::diarize::speaker_model_status", json::array());
}

QCoro::Task<QList<VoiceprintInfo>> CoreClient::listVoiceprints() {
  return askCore<QList<VoiceprintInfo>>(*binding_, "api::diarize::list_voiceprints", json::array());
}

QCoro::Task<> CoreClient::renameVoiceprint(qint64 id, QString name) {
  return runCore(*binding_, "api::diarize::rename_voiceprint", json::array({id, codec::encode(name)}));
}

QCoro::Task<> CoreClient::deleteVoiceprint(qint64 id) {
  return runCore(*binding_, "api::diarize::delete_voiceprint", json::array({id}));
}

QCoro::Task<> CoreClient::setVoiceprintGroups(qint64 id, QString groups) {
  return runCore(*binding_, "api::diarize::set_voiceprint_groups", json::array({id, codec::encode(groups)}));
}

QCoro::Task<QString> CoreClient::exportVoiceprints() {
  return askCore<QString>(*binding_, "api::diarize::export_voiceprints", json::array());
}

QCoro::Task<quint32> CoreClient::importVoiceprints(QString text) {
  return askCore<quint32>(*binding_, "api::diarize::import_voiceprints", json::array({codec::encode(text)}));
}

QCoro::Task<> CoreClient::setActiveSpeakerGroups(QStringList groups) {
  return runCore(*binding_, "api::diarize::set_active_speaker_groups", json::array({codec::encode(groups)}));
}

}  // namespace parlivo
