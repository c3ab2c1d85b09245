// The core client's side of the bridge against a scripted core: what it sends, how it decodes
// replies and events, and how failures reach the caller.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "asr_generic/generic_start_call.h"
#include "asr_qwen/qwen_start_call.h"
#include "asr_tingwu/tingwu_start_call.h"
#include "core_client/core_client.h"
#include "core_client/history_row_reader.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

// Gives each test a fresh client on a scripted binding. The test keeps its own pointer to the
// binding, to set replies beforehand and to inspect the recorded calls or push events afterwards.
class CoreClientCodec : public ::testing::Test {
 protected:
  // Must stay above core, whose initialiser uses it; members are initialised in the order they are
  // declared.
  std::shared_ptr<FakeCoreBinding> fake = std::make_shared<FakeCoreBinding>();
  CoreClient core{fake};
};

TEST_F(CoreClientCodec, ArgumentsGoInDeclarationOrderWithOptionalsAsNull) {
  await(core.saveTranscript(
      7, HistoryRow{SpeakerTag::SelfSpeaker, 3, 1200, "原文", "", std::nullopt, QString("王"), std::nullopt}));
  TingwuStartConfig cfg;
  cfg.accessKeyId = "id";
  cfg.phraseId = "p1";
  auto stream = startTingwu(core, cfg, SpeakerTag::Others);
  // startTingwu hands back a stream and nothing here awaits it, so pending work is settled before
  // the calls are counted.
  FakeClock::settle();
  ASSERT_EQ(fake->calls().size(), 2);
  EXPECT_EQ(fake->calls()[0].function, "api::storage::save_transcript");
  // The row is flattened into positional arguments after the session id, with the channel sent as
  // a text. The three optionals at the end become null, "王", null: an absent one keeps its place,
  // otherwise the name would slide into the speaker id's position.
  EXPECT_EQ(fake->calls()[0].args, json::parse(R"([7,"selfSpeaker",3,1200,"原文","",null,"王",null])"));
  const json& t = fake->calls()[1].args;
  EXPECT_EQ(t[1], "others");
  EXPECT_EQ(t[0]["accessKeyId"], "id");
  EXPECT_EQ(t[0]["phraseId"], "p1");
  // An optional left unset is still written as a member, with null for its value. Reading through
  // a const json also relies on this, since operator[] there requires the key to exist.
  EXPECT_TRUE(t[0]["securityToken"].is_null());
  // The test never sets outputLevel, so this is the default of the config struct going out.
  EXPECT_EQ(t[0]["outputLevel"], 1);
}

TEST_F(CoreClientCodec, ASavedLineArrivesAsTheSameTextWhateverItHolds) {
  // Quotes and backslashes, the short escapes, control characters without one, characters outside
  // the 16-bit range, and surrogates that are alone or in the wrong order. The last entry is a
  // null QString, which has to arrive as an empty text.
  const QString texts[] = {
      QStringLiteral("引号\"与反斜杠\\"),
      QStringLiteral("换行\n回车\r制表\t退格\b换页\f"),
      QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F) + QStringLiteral("/</script>"),
      QString::fromUcs4(U"表情😀与𠀀"),
      QString(QChar(0xD800)) + QStringLiteral("孤立的代理项"),
      QStringLiteral("结尾的高代理项") + QChar(0xD83D),
      QString(QChar(0xDE00)) + QChar(0xD83D) + QStringLiteral("颠倒的一对"),
      QStringLiteral("Café, naïve, Ωμέγα, Привет, ❤ 与 \uFFFD"),
      QString(),
  };
  for (const QString& text : texts) {
    // Leaves the call of this round as the only one recorded, so that index 0 below means this
    // text.
    fake->clearCalls();
    await(core.saveTranscript(1, HistoryRow{SpeakerTag::Others, 2, 3, text, text, text, std::nullopt, QString()}));
    ASSERT_EQ(fake->calls().size(), 1);
    const json& args = fake->calls()[0].args;
    // The expected value is Qt's own UTF-8 form of the text. An unpaired surrogate has no UTF-8
    // form and is replaced by Qt, so for those entries the comparison is with the replaced text.
    const std::string utf8 = text.toStdString();
    // The text travels in three places: original, translation and speaker id. The last two
    // arguments show the difference between an absent optional, sent as null, and one that holds a
    // null QString, sent as "".
    EXPECT_EQ(args, json::array({1, "others", 2, 3, utf8, utf8, utf8, nullptr, ""})) << utf8;
  }
}

TEST_F(CoreClientCodec, RecordsDecodeWithTheirOptionals) {
  // The id is 2^53 + 1, the first whole number a double cannot hold. Had it passed through one, it
  // would come back as 9007199254740992.
  fake->reply("api::storage::list_sessions",
              json::parse(R"([{"id":9007199254740993,"title":"t","startedAt":1,"endedAt":null,"count":2}])"));
  fake->reply("api::diarize::identify_speaker", nullptr);
  fake->replyOnce("api::storage::list_segments",
                  json::parse(R"([{"id":1,"sessionId":2,"seq":1,"title":"分段 1","startMs":0,"endMs":5,
                                   "summary":"","summarizedUpto":0}])"));
  const auto sessions = await(core.listSessions(5));
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_EQ(sessions[0].id, 9007199254740993LL) << "64-bit ids keep every digit";
  EXPECT_FALSE(sessions[0].endedAt);
  // A null reply is a valid answer here and means that no speaker was found; it is not a decoding
  // error.
  EXPECT_FALSE(await(core.identifySpeaker(SpeakerTag::Others, 0, 1000)).has_value());
  const auto segs = await(core.listSegments(2));
  ASSERT_EQ(segs.size(), 1);
  EXPECT_EQ(segs[0].endMs, 5);
  EXPECT_EQ(segs[0].title, "分段 1");
}

TEST_F(CoreClientCodec, FailuresAndBadRepliesThrowCoreError) {
  // The shape of a core error: the top message, an empty line, then the chain of causes.
  fake->fail("api::storage::begin_session", "database is locked\n\nCaused by:\n    begin session");
  // A reply that is valid JSON but no session record, as its id is a text. The call itself
  // succeeds, so the failure has to come from decoding.
  fake->reply("api::storage::list_sessions", json::parse(R"([{"id":"x"}])"));
  try {
    await(core.beginSession("t"));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.message(), "database is locked");
    // message() is cut to the first line, while report() keeps the causes.
    EXPECT_TRUE(e.report().contains("Caused by:"));
  }
  try {
    await(core.listSessions(1));
    FAIL();
  } catch (const CoreError& e) {
    // A reply that cannot be decoded reaches the caller as the same exception type as a failure in
    // the core, with the function's name in the message to tell which call it was.
    EXPECT_TRUE(e.message().contains("api::storage::list_sessions")) << e.what();
  }
}

TEST(HistoryRowReader, ReadsEveryMemberInAnyOrder) {
  const auto rows = codec::readHistoryRows(
      R"([{"localLabel":null,"original":"引号\"与\\ \u4f60\ud83d\ude00","sentenceIndex":3,"source":"others",)"
      R"("speakerId":"spk-1","speakerName":null,"timeMs":1500,"translation":"hi","later":{"x":[1]}},)"
      R"( {"source":"selfSpeaker","sentenceIndex":18446744073709551615,"timeMs":-2,"original":"","translation":"",)"
      R"("speakerId":null,"speakerName":"王","localLabel":"我"}] )");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0], (HistoryRow{SpeakerTag::Others, 3, 1500, QString::fromUcs4(U"引号\"与\\ 你😀"), "hi",
                                 QString("spk-1"), std::nullopt, std::nullopt}));
  // 18446744073709551615 is 2^64 - 1, all 64 bits set; cutting it to the low 32 bits leaves all of
  // them set, which as an int is -1.
  EXPECT_EQ(rows[1], (HistoryRow{SpeakerTag::SelfSpeaker, -1, -2, "", "", std::nullopt, QString("王"), QString("我")}))
      << "an integer is cut to an int as before";
  EXPECT_TRUE(codec::readHistoryRows("[]").isEmpty());
}

TEST(HistoryRowReader, RefusesWhatIsNotAListOfWholeRows) {
  // Seven of the eight members, without the braces and without localLabel, so that a case can
  // leave that one out or give it a bad value.
  const std::string row =
      R"("source":"others","sentenceIndex":1,"timeMs":2,"original":"a","translation":"","speakerId":null,)"
      R"("speakerName":null)";
  const std::string whole = "[{" + row + R"(,"localLabel":null}])";
  // Proves that the complete row is accepted, so a refusal below is due to the one thing its case
  // changes.
  ASSERT_EQ(codec::readHistoryRows(QByteArray::fromStdString(whole)).size(), 1);
  // Two kinds of refusal: text that is not JSON, and JSON of the wrong shape, whose message names
  // the member. A bad value is reported ahead of members that are missing: {"source":"self"} lacks
  // seven others, yet the error is about the channel. 1.0 is no integer although its value is
  // whole, and text left over after the list makes the whole input not JSON.
  const struct {
    std::string text;
    const char* error;  // none: not JSON
  } cases[] = {
      {"[{" + row + "}]", "localLabel: missing member localLabel"},
      {"[{" + row + R"(,"localLabel":1}])", "localLabel: expected a text"},
      {R"([{"source":"self"}])", "source: unknown channel"},
      {R"([{"sentenceIndex":1.0}])", "sentenceIndex: expected an integer"},
      {R"([{"timeMs":"2"}])", "timeMs: expected an integer"},
      {R"([{"original":null}])", "original: expected a text"},
      {"[1]", "source: expected a record"},
      {R"({"source":"others"})", "expected a list"},
      {"", nullptr},
      {"[", nullptr},
      {"[{" + row + R"(,"localLabel":null}] x)", nullptr},
      {"[{" + row + R"(,"localLabel":"\xff"}])", nullptr},
      {std::string(5000, '['), nullptr},
  };
  for (const auto& c : cases) {
    try {
      codec::readHistoryRows(QByteArray::fromStdString(c.text));
      // Shortened because one case is 5000 brackets long.
      ADD_FAILURE() << "read: " << c.text.substr(0, 80);
    } catch (const codec::NotJson&) {
      // Reaching this handler is right only for the cases that expect no message.
      EXPECT_EQ(c.error, nullptr) << c.text.substr(0, 80);
    } catch (const std::invalid_argument& e) {
      // Stops here for a case that expected NotJson, so that its null pointer is not compared as a
      // text below.
      ASSERT_NE(c.error, nullptr) << c.text.substr(0, 80) << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST_F(CoreClientCodec, ABadSessionReplyNamesTheCall) {
  // The record stops after its source. sentenceIndex is the first missing member to be reported,
  // which fixes the exact text expected below.
  fake->reply("api::storage::session_transcripts", json::parse(R"([{"source":"others"}])"));
  try {
    await(core.sessionTranscripts(1));
    FAIL();
  } catch (const CoreError& e) {
    // The reader's own message is kept in brackets behind the function's name.
    EXPECT_EQ(e.message(),
              "api::storage::session_transcripts: unexpected reply (sentenceIndex: missing member sentenceIndex)");
  }
}

TEST_F(CoreClientCodec, StreamEventsArriveUntilTheStreamIsDropped) {
  auto stream = core.startDiarization(SpeakerTag::Others);
  QList<DiarSegment> got;
  int ended = 0;
  QObject::connect(stream.get(), &SegmentStream::segment, [&](const DiarSegment& s) { got << s; });
  QObject::connect(stream.get(), &CoreStream::ended, [&] { ++ended; });
  const char* seg = R"({"tag":"others","startMs":100,"endMs":900,"speakerId":"roster:王","speakerName":"王",
                        "score":0.81,"matched":true,"isFinal":false})";
  fake->emitEvent("api::diarize::start_diarization", json::parse(seg));
  fake->emitEvent("api::diarize::start_diarization", json::parse(R"({"tag":"others"})"));  // malformed: dropped
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].speakerId, "roster:王");
  EXPECT_EQ(got[0].speakerName, QString("王"));
  EXPECT_TRUE(got[0].matched);
  fake->endStream("api::diarize::start_diarization");
  fake->endStream("api::diarize::start_diarization");
  // The scripted core ended the stream twice; the listener may hear of it once only, so code that
  // cleans up on ended runs a single time.
  EXPECT_EQ(ended, 1) << "ended once";

  auto second = core.startDiarization(SpeakerTag::Others);
  second.reset();
  fake->emitEvent("api::diarize::start_diarization", json::parse(seg));  // nobody listens: no crash
  // The listener is attached to the first stream, which has ended but still exists, so the
  // unchanged count shows that this one received nothing either.
  EXPECT_EQ(got.size(), 1);
}

TEST_F(CoreClientCodec, TextEventsArriveAsTheBytesOfTheirString) {
  const QString start = "api::stream::start_streaming";
  auto stream = startStreaming(core, "ws://127.0.0.1:1/asr", "", SpeakerTag::Others);
  QList<QByteArray> lines;
  QObject::connect(stream.get(), &LineStream::line, [&](const QByteArray& l) { lines << l; });
  // An event has to be exactly one JSON string, with spaces around it allowed, and its decoded
  // content is the line. The optional separates a dropped event from an empty line: "" is
  // delivered as a line of no bytes. Among the dropped ones are a raw tab, which JSON requires to
  // be escaped, a byte that is not UTF-8, and an escaped lone surrogate, which is refused here
  // rather than replaced as in outgoing text.
  struct Case {
    QByteArray event;
    std::optional<QByteArray> line;  // none: dropped
  } cases[] = {
      {R"("plain words")", "plain words"},
      // a provider's frame comes out as it was sent, its own escapes kept
      {R"("{\"header\":{\"name\":\"SentenceEnd\"},\"payload\":{\"result\":\"\\u4f60好\"}}")",
       R"({"header":{"name":"SentenceEnd"},"payload":{"result":"\u4f60好"}})"},
      {R"("\u4f60\u597d \ud83d\ude00 tab\tline\n \"q\" \/")", "你好 😀 tab\tline\n \"q\" /"},
      {R"(  "spaced"  )", "spaced"},
      {R"("")", ""},
      // not one JSON string
      {"42", std::nullopt},
      {"null", std::nullopt},
      {R"({"a":"b"})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"("a" "b")", std::nullopt},
      {R"("unterminated)", std::nullopt},
      {R"("bad \x escape")", std::nullopt},
      {R"("lone \udc00")", std::nullopt},
      {"\"raw\ttab\"", std::nullopt},
      {"\"\xff\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.toStdString());
    lines.clear();
    // The bytes go straight to the sink, because events such as an unterminated string could not
    // be built as a json value first.
    fake->sink(start)->onEvent(c.event);
    if (c.line) {
      ASSERT_EQ(lines.size(), 1);
      EXPECT_EQ(lines[0], *c.line);
    } else {
      EXPECT_TRUE(lines.isEmpty());
    }
  }
  // None of the malformed events counts as an end or a failure, so one bad frame does not cost the
  // rest of the session.
  EXPECT_FALSE(stream->hasEnded()) << "a dropped event leaves the stream going";
}

TEST_F(CoreClientCodec, AFailedStartFailsTheStreamAndEndsIt) {
  // Set before the stream is started, as the start call is what fails.
  fake->fail("api::diarize::start_diarization", "load speaker model\n\nCaused by:\n    missing file");
  auto stream = core.startDiarization(SpeakerTag::Others);
  QString failure;
  bool ended = false;
  // The listeners are attached only after the start has been made, so the failure has to be
  // reported later, from the event loop; emitted during the start it would be lost.
  QObject::connect(stream.get(), &CoreStream::failed, [&](const QString& m) { failure = m; });
  QObject::connect(stream.get(), &CoreStream::ended, [&] { ended = true; });
  ASSERT_TRUE(waitUntil([&] { return ended; }));
  // The wait was for ended alone, so failed must have been emitted by then. It carries the top
  // line without the causes.
  EXPECT_EQ(failure, "load speaker model");
}

// The bytes of every call's arguments, as the core reads them: a change here changes the bridge.
TEST_F(CoreClientCodec, EveryCallSendsItsArgumentsAsTheseBytes) {
  // Awaits the task and ignores a CoreError: this test is about what was sent, which the binding
  // has recorded by the time the reply is decoded.
  const auto done = [](auto task) {
    try {
      await(std::move(task));
    } catch (const CoreError&) {
      // the scripted core answers null, which most calls refuse
    }
  };
  // Filled by position, so the order follows the struct's declaration. The expected text has the
  // members sorted by name instead, from accessKeyId to translationTargets: only the arguments of
  // a call keep their declared order.
  TingwuStartConfig tingwu{"id",  "secret", "app", "cn-beijing", "cn", {"cn", "en"}, {"en"}, 2, true, 3,
                           "p1", std::nullopt};
  QwenStartConfig qwen{"wss://q.example/ws", QStringLiteral("k\x01\x7f\\é") + QChar(0xD800), "qwen-asr", {"zh"},
                       R"({"词":5})"};
  HotwordSyncConfig sync{"id", "secret", "cn-shanghai", QString("tok")};
  // Keeps the started streams until the end of the test, since dropping one cancels its
  // subscription. It stands before the table because the lambdas refer to it.
  std::vector<std::unique_ptr<CoreStream>> streams;
  // Each entry pairs one client call with the function it must reach and the exact argument text.
  // Several sit at the edge of a type: 4294967295 is the largest 32-bit unsigned value and must
  // not turn into -1, and 9007199254740993 would lose its last digit in a double. A negative
  // session clock is raised to zero, so -5 is sent as 0.
  const struct {
    std::function<void()> call;
    const char* function;
    const char* text;
  } cases[] = {
      {[&] { done(core.initApp()); }, "api::simple::init_app", "[]"},
      {[&] { done(core.beginSession("会议 \"一\"")); }, "api::storage::begin_session", R"(["会议 \"一\""])"},
      {[&] { done(core.endSession(9007199254740993)); }, "api::storage::end_session", "[9007199254740993]"},
      {[&] { done(core.listSessions(4294967295u)); }, "api::storage::list_sessions", "[4294967295]"},
      {[&] { done(core.renameSession(2, "新\n名")); }, "api::storage::rename_session", R"([2,"新\n名"])"},
      {[&] { done(core.deleteSession(-1)); }, "api::storage::delete_session", "[-1]"},
      {[&] {
         // The last two optionals differ: one is absent and sent as null, the other holds a null
         // QString and is sent as "".
         done(core.saveTranscript(
             7, HistoryRow{SpeakerTag::Others, -3, 1200, "原文", "tr", QString("spk"), std::nullopt, QString()}));
       },
       "api::storage::save_transcript", R"([7,"others",-3,1200,"原文","tr","spk",null,""])"},
      {[&] { done(core.deleteTranscript(7, SpeakerTag::SelfSpeaker, 2147483647)); }, "api::storage::delete_transcript",
       R"([7,"selfSpeaker",2147483647])"},
      {[&] { done(core.sessionTranscripts(5)); }, "api::storage::session_transcripts", "[5]"},
      {[&] { done(core.searchTranscript("预算%", 50)); }, "api::storage::search_transcript", R"(["预算%",50])"},
      {[&] { done(core.createSegment(5, "分段 1", 61000)); }, "api::storage::create_segment", R"([5,"分段 1",61000])"},
      {[&] { done(core.closeSegments(5, 120000)); }, "api::storage::close_segments", "[5,120000]"},
      {[&] { done(core.listSegments(5)); }, "api::storage::list_segments", "[5]"},
      {[&] { done(core.saveSegmentSummary(3, "要点\t一", 90000)); }, "api::storage::save_segment_summary",
       R"([3,"要点\t一",90000])"},
      {[&] { done(core.storeAvailable()); }, "api::storage::store_available", "[]"},
      {[&] { streams.push_back(core.startMicrophone()); }, "api::audio::start_microphone", "[]"},
      {[&] { streams.push_back(core.startLoopback()); }, "api::audio::start_loopback", "[]"},
      {[&] { done(core.stopCapture()); }, "api::audio::stop_capture", "[]"},
      {[&] { done(core.stopCaptureTag(SpeakerTag::Others)); }, "api::audio::stop_capture_tag", R"(["others"])"},
      {[&] { done(core.captureError(SpeakerTag::SelfSpeaker)); }, "api::audio::capture_error", R"(["selfSpeaker"])"},
      {[&] { done(core.setSessionClock(-5)); }, "api::audio::set_session_clock", "[0]"},
      {[&] { done(core.setSessionClock(1500)); }, "api::audio::set_session_clock", "[1500]"},
      {[&] { streams.push_back(startTingwu(core, tingwu, SpeakerTag::Others)); }, "api::stream::start_tingwu",
       R"([{"accessKeyId":"id","accessKeySecret":"secret","appKey":"app","diarizationEnabled":true,)"
       R"("languageHints":["cn","en"],"outputLevel":2,"phraseId":"p1","region":"cn-beijing","securityToken":null,)"
       R"("sourceLanguage":"cn","speakerCount":3,"translationTargets":["en"]},"others"])"},
      {[&] { streams.push_back(startQwen(core, qwen, SpeakerTag::SelfSpeaker)); }, "api::stream::start_qwen",
       R"([{"apiKey":"k\u0001)"
       "\x7f"
       R"(\\é?","languageHints":["zh"],"model":"qwen-asr","url":"wss://q.example/ws",)"
       R"("vocabulary":"{\"词\":5}"},"selfSpeaker"])"},
      {[&] { streams.push_back(startStreaming(core, "ws://127.0.0.1:1/asr", "", SpeakerTag::Others)); },
       "api::stream::start_streaming", R"(["ws://127.0.0.1:1/asr","","others"])"},
      {[&] { done(core.stopStreaming(SpeakerTag::SelfSpeaker)); }, "api::stream::stop_streaming", R"(["selfSpeaker"])"},
      {[&] { done(core.stopAllStreaming()); }, "api::stream::stop_all_streaming", "[]"},
      {[&] {
         // The words go as a list of records, weight ahead of word because members are sorted, and
         // a negative weight is passed on as it is. The missing id at the end is sent as null; the
         // next entry gives one and sends no words.
         done(core.syncHotwords(sync, {{"甲", 5}, {"乙", -2}}, std::nullopt));
       },
       "api::hotwords::sync_hotwords",
       R"([{"accessKeyId":"id","accessKeySecret":"secret","region":"cn-shanghai","securityToken":"tok"},)"
       R"([{"weight":5,"word":"甲"},{"weight":-2,"word":"乙"}],null])"},
      {[&] { done(core.syncHotwords(HotwordSyncConfig{}, {}, QString("v-1"))); }, "api::hotwords::sync_hotwords",
       R"([{"accessKeyId":"","accessKeySecret":"","region":"","securityToken":null},[],"v-1"])"},
      {[&] { streams.push_back(core.startDiarization(SpeakerTag::Others)); }, "api::diarize::start_diarization",
       R"(["others"])"},
      {[&] { done(core.stopDiarization(SpeakerTag::Others)); }, "api::diarize::stop_diarization", R"(["others"])"},
      {[&] { done(core.takeDiarMerges(SpeakerTag::Others)); }, "api::diarize::take_diar_merges", R"(["others"])"},
      {[&] { done(core.identifySpeaker(SpeakerTag::Others, 4294967295u, 0)); }, "api::diarize::identify_speaker",
       R"(["others",4294967295,0])"},
      {[&] { done(core.enrollSpeakerRange(SpeakerTag::Others, 100, 900, "王")); }, "api::diarize::enroll_speaker_range",
       R"(["others",100,900,"王"])"},
      {[&] { done(core.enrollSpeaker(SpeakerTag::Others, "spk-2", "李")); }, "api::diarize::enroll_speaker",
       R"(["others","spk-2","李"])"},
      {[&] { done(core.enrollFromMicrophone("我", 8)); }, "api::diarize::enroll_from_microphone", R"(["我",8])"},
      {[&] { done(core.speakerModelStatus()); }, "api::diarize::speaker_model_status", "[]"},
      {[&] { done(core.listVoiceprints()); }, "api::diarize::list_voiceprints", "[]"},
      {[&] { done(core.renameVoiceprint(4, "赵")); }, "api::diarize::rename_voiceprint", R"([4,"赵"])"},
      {[&] { done(core.deleteVoiceprint(4)); }, "api::diarize::delete_voiceprint", "[4]"},
      {[&] { done(core.setVoiceprintGroups(4, "课程,TeamA")); }, "api::diarize::set_voiceprint_groups",
       R"([4,"课程,TeamA"])"},
      {[&] { done(core.exportVoiceprints()); }, "api::diarize::export_voiceprints", "[]"},
      {[&] { done(core.importVoiceprints(R"({"v":1})")); }, "api::diarize::import_voiceprints", R"(["{\"v\":1}"])"},
      {[&] {
         // The groups are a single argument that is itself a list, hence the double brackets. With
         // no groups the call still sends that argument, [[]], and not an empty argument list.
         done(core.setActiveSpeakerGroups({"课程", "TeamA"}));
       },
       "api::diarize::set_active_speaker_groups", R"([["课程","TeamA"]])"},
      {[&] { done(core.setActiveSpeakerGroups({})); }, "api::diarize::set_active_speaker_groups", "[[]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    fake->clearCalls();
    c.call();
    // Nothing is settled between the call and this check, so starting a stream must have reached
    // the binding before the start function returns.
    ASSERT_EQ(fake->calls().size(), 1);
    EXPECT_EQ(fake->calls()[0].function, c.function);
    // Compares the text and not the parsed values, as parsing would hide a change in member order,
    // spacing or escapes.
    EXPECT_EQ(fake->calls()[0].text.toStdString(), c.text);
  }
}
