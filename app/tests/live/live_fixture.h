// The live controller against a scripted core, a fake clock and a fake platform: the provider
// configuration, the temporary credentials and the translation are the test's, tray notices
// are recorded by a fake host, prompts are answered from a queue and toasts are kept.
#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

#include "asr_generic/generic_start_call.h"
#include "asr_qwen/qwen_start_call.h"
#include "asr_tingwu/tingwu_provider.h"
#include "asr_tingwu/tingwu_session_opener.h"
#include "asr_tingwu/tingwu_start_call.h"
#include "audio/audio_service.h"
#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "live/channel_runs.h"
#include "live/current_session.h"
#include "live/live_session_controller.h"
#include "live/recognition_watchdog.h"
#include "live/status_texts.h"
#include "live/stream_opener.h"
#include "live/name_prompt.h"
#include "parlivo/log.h"
#include "parlivo/method_channel.h"
#include "test_support.h"

// Connects a real LiveSessionController to fakes through LiveSessionDeps; tests steer it with
// scripted replies, public fields and stream lines, and read the results from the call log and the
// recorded lists. A test sets up replies and configuration, calls make(), then drives the
// controller with start(), stop() and emitLine(). The callbacks in the deps read the fixture's
// fields when they are called, so a change to the configuration, token or delays also reaches a
// running controller, whereas timings is copied by deps() and must be set before make().
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace parlivo::testing {

// The binding's scripted replies, streams and call counts are looked up by these names. A misspelt
// name would count zero calls, which a check that expects none would accept.
inline const QString kStartQwen = QStringLiteral("api::stream::start_qwen");
inline const QString kStartTingwu = QStringLiteral("api::stream::start_tingwu");
inline const QString kStartStreaming = QStringLiteral("api::stream::start_streaming");
inline const QString kStopStreaming = QStringLiteral("api::stream::stop_streaming");
inline const QString kStopAll = QStringLiteral("api::stream::stop_all_streaming");
inline const QString kStartDiar = QStringLiteral("api::diarize::start_diarization");
inline const QString kStopDiar = QStringLiteral("api::diarize::stop_diarization");
inline const QString kStartMic = QStringLiteral("api::audio::start_microphone");
inline const QString kStartLoop = QStringLiteral("api::audio::start_loopback");
inline const QString kStopCapture = QStringLiteral("api::audio::stop_capture");
inline const QString kStopCaptureTag = QStringLiteral("api::audio::stop_capture_tag");
inline const QString kCaptureError = QStringLiteral("api::audio::capture_error");
inline const QString kBeginSession = QStringLiteral("api::storage::begin_session");
inline const QString kSaveTranscript = QStringLiteral("api::storage::save_transcript");
inline const QString kSyncHotwords = QStringLiteral("api::hotwords::sync_hotwords");

// A final sentence as Tingwu sends it.
inline QString finalLine(const QString& text, qint64 beginMs, qint64 endMs) {
  // The text goes into the JSON unescaped, so it must hold no quotes, backslashes or markers such
  // as %2, which the next arg would fill. A line from 0 to 900 gets begin_time 0 and time 900.
  return QStringLiteral(R"({"header":{"name":"SentenceEnd"},"payload":{"result":"%1","begin_time":%2,"time":%3}})")
      .arg(text)
      .arg(beginMs)
      .arg(endMs);
}

// Ten sentences that do not resemble each other.
inline QString sentence(int i) {
  static const char* const kSentences[] = {"今天我们先过一下预算。", "市场部下周提交方案。", "服务器迁移已经完成了。",
                                           "客户反馈总体比较满意。", "招聘计划需要再讨论。", "第三季度目标不变。",
                                           "请把会议纪要发给我。",   "测试环境周五上线。",   "这个问题我们线下聊。",
                                           "散会，谢谢大家。"};
  // Counting starts at 1: 1 gives the first sentence, 10 the last and 11 the first again. Zero
  // would index before the array.
  return QString::fromUtf8(kSentences[(i - 1) % 10]);
}

// Answers prompts from a queue (an empty queue cancels) and records what was asked.
class QueuePrompt final : public NamePrompt {
 public:
  QCoro::Task<std::optional<QString>> promptName(QString title, QString initial) override {
    // Recorded as "title|initial" before the answer is looked up, so cancelled prompts are listed
    // too.
    asked << title + QStringLiteral("|") + initial;
    // Stays empty when the queue is, so the caller sees a cancel. A queued empty string is
    // different: it is an answer with no text.
    std::optional<QString> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    co_return answer;
  }
  // Each prompt uses up one answer from the front; an answer left over would go to the next
  // prompt.
  std::deque<std::optional<QString>> answers;
  QStringList asked;
};

// Googletest builds a new fixture object for each test, so ids, queues and logs do not carry over.
class LiveFixture : public ::testing::Test {
 public:
  LiveFixture() : tray_(QStringLiteral("orvelle/tray"), ChannelEnd::Host) {
    resetMethodChannels();
    // Plays the tray's host side: it keeps the title of each notify and answers success whatever
    // the method, so callers get a reply.
    tray_.setHandler([this](const QString& method, const QVariant& args, MethodReply reply) {
      if (method == QStringLiteral("notify")) notices << args.toMap().value(QStringLiteral("title")).toString();
      reply(MethodResult::success());
    });
    // Defaults for every test: a begun session gets id 7, and the empty session list leaves
    // start-up nothing to restore. A test overrides a reply before the action that needs it.
    binding->reply(kBeginSession, 7);
    binding->reply(QStringLiteral("api::storage::list_sessions"), json::array());
    binding->reply(QStringLiteral("api::storage::list_segments"), json::array());
    binding->reply(QStringLiteral("api::storage::create_segment"), 1);
    binding->reply(QStringLiteral("api::diarize::take_diar_merges"), json::array());
    useQwen();
  }
  ~LiveFixture() override {
    // The controller goes first, while the clock, platform and prompt it points to still exist;
    // settling then runs leftover work before those members are destroyed.
    controller.reset();
    FakeClock::settle();
    resetMethodChannels();
  }

  void useQwen() {
    // Starting from a fresh configuration keeps settings of a previously chosen provider from
    // lingering.
    config = AsrConfig{};
    config.start = QwenStartConfig{
        QStringLiteral("wss://127.0.0.1:1/qwen"), QStringLiteral("qwen-key"), QStringLiteral("qwen-model"), {}, {}};
  }
  void useTingwu(const QString& accessKeyId = QStringLiteral("configured")) {
    config = AsrConfig{};
    TingwuStartConfig t;
    t.accessKeyId = accessKeyId;
    t.appKey = QStringLiteral("app-key");
    t.region = QStringLiteral("cn-beijing");
    t.sourceLanguage = QStringLiteral("cn");
    t.outputLevel = 2;
    config.start = t;
    // The token expires 3,600,000 ms, one hour, after the fake clock's current time, so advancing
    // the clock by more than that makes it stale.
    token = AsrToken{QStringLiteral("sts-id"), QStringLiteral("sts-secret"), QStringLiteral("sts-token"),
                     clock.nowEpochMs() + 3'600'000};
  }

  LiveSessionDeps deps() {
    LiveSessionDeps d;
    d.core = core;
    // Platform, clock and prompt are handed over as plain pointers to fixture members, so the
    // controller must not outlive the fixture.
    d.platform = &platform;
    d.clock = &clock;
    d.prompt = &prompt;
    d.loadConfig = [this] {
      // Checked at each load, so a test can make the configuration fail after the controller is
      // built.
      if (configError) throw ConfigTypeError(QStringLiteral("tingwu.region: expected text"));
      return config;
    };
    d.loadRawConfig = [this] { return raw; };
    d.ensureToken = [this]() -> QCoro::Task<AsrTokenResult> {
      // Counted before the delay, so the number covers requests that are still waiting.
      ++tokenCalls;
      if (tokenDelayMs > 0) co_await clock.sleep(Millis(tokenDelayMs));
      // Read after the sleep: a token set or cleared during the delay decides the result.
      co_return AsrTokenResult{token};
    };
    d.loadLlmConfig = [this] { return llm; };
    d.translate = [this](LlmConfig, QString text, QString target) -> QCoro::Task<QString> {
      // Noted before the delay and the failure, so texts whose translation fails are listed as
      // well.
      translated << text;
      if (translateDelayMs > 0) co_await clock.sleep(Millis(translateDelayMs));
      if (failTranslationOf.contains(text)) throw std::runtime_error("translation failed");
      // The target is put in front, so a target "en" and the text "你好" give "[en] 你好".
      co_return QStringLiteral("[") + target + QStringLiteral("] ") + text;
    };
    d.timings = timings;
    return d;
  }

  // Makes the controller and runs its start-up.
  LiveSessionController& make(bool startUp = true) {
    // The new controller is built before the assignment destroys an earlier one; a test that makes
    // several resets the old one first to keep them from overlapping.
    controller = std::make_unique<LiveSessionController>(deps());
    // Connected before start-up so that its toasts are caught too. Those with ok false get a
    // leading "!".
    QObject::connect(controller.get(), &LiveSessionController::toast,
                     [this](const QString& text, bool ok) { toasts << (ok ? text : QStringLiteral("!") + text); });
    if (startUp) {
      controller->startUp();
      // A step of zero runs the work that is due without moving the time.
      clock.advance(Millis(0));
    }
    return *controller;
  }
  // Valid only after make(); until then there is no controller to refer to.
  LiveSessionController& c() { return *controller; }
  // Tingwu's session opener of the controller.
  TingwuSessionOpener& tingwuOpener() {
    return static_cast<TingwuSessionOpener&>(c().opener().openerOf(tingwuProvider()));
  }

  // Presses the primary button and lets the start run through its capture checks.
  void start() {
    c().primary();
    // Three seconds take the start past its checks. A test that needs the state during them
    // presses primary() itself and advances less, for example 100 ms.
    clock.advance(Millis(3000));
  }
  void stop() {
    // The same button starts and stops, so calling this on an idle controller would begin a
    // recording.
    c().primary();
    clock.advance(Millis(0));
  }

  void emitLine(const QString& function, const QString& line, int index = -1) {
    binding->emitLine(function, line, index);
    // Handlers have run by the time this returns. To have a line and the stream's end handled
    // together, call the binding directly and settle afterwards.
    FakeClock::settle();
  }
  void level(SpeakerTag tag, float value) { emit c().audio()->levels(AudioLevel{tag, value}); }
  int calls(const QString& function) const { return binding->count(function); }
  // The calls made since `from` (an index into the log).
  QStringList callsSince(int from) const { return binding->callNames().mid(from); }
  // Take this before an action and pass it to callsSince() to see only the calls that followed.
  int callCount() const { return int(binding->calls().size()); }
  QList<json> argsOf(const QString& function) const { return binding->argsOf(function); }

  TempHome home;
  // Must be declared before core, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<FakeCoreBinding> binding = std::make_shared<FakeCoreBinding>();
  std::shared_ptr<CoreClient> core = std::make_shared<CoreClient>(binding);
  FakeClock clock;
  FakePlatform platform;
  QueuePrompt prompt;
  AsrConfig config;
  Json raw = Json::object();
  bool configError = false;
  // Empty until useTingwu() fills it, so a request before that yields a result without a token.
  std::optional<AsrToken> token;
  qint64 tokenDelayMs = 0;
  int tokenCalls = 0;
  LlmConfig llm{QStringLiteral("llm-key"), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("m")};
  QStringList translated;
  // Matched against the whole source text, not parts of it.
  QStringList failTranslationOf;
  qint64 translateDelayMs = 0;
  LiveTimings timings;
  QStringList notices;
  QStringList toasts;
  std::unique_ptr<LiveSessionController> controller;

 private:
  MethodChannel tray_;
};

}  // namespace parlivo::testing
