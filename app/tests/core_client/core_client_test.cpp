// The core client against the real core library through the bridge, and the library search.
#include "core_client/core_client.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "asr_generic/generic_start_call.h"
#include "core_client/native_core_binding.h"
#include "orvelle/bridge.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

// Sets one environment variable for as long as the object lives, then puts back what was there
// before. An unset variable is unset again rather than left empty. Only the pointer to the name is
// kept, so the name must outlive the object; the string literals used here do.
class ScopedEnv {
 public:
  // The old state is read in the initialisers, before the body overwrites it.
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so had_
    // is what tells the two apart.
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  QByteArray old_;
  bool had_;
};

}  // namespace

TEST(CoreClientTest, StoresASessionAndReadsItBack) {
  // Declared before the core, so the temporary home is in place when the library opens and
  // outlasts the client.
  TempHome home;
  CoreClient core(NativeCoreBinding::open());
  await(core.initApp());
  const qint64 id = await(core.beginSession("会议 03-14 09:30"));
  ASSERT_GT(id, 0);
  await(core.saveTranscript(
      id, HistoryRow{SpeakerTag::Others, 1, 1500, "你好", "hello", QString("spk-1"), std::nullopt, std::nullopt}));
  await(core.saveTranscript(id, HistoryRow{SpeakerTag::SelfSpeaker, 1, 2500, "[笔记] 记一下", "", std::nullopt,
                                           std::nullopt, QString("我")}));
  const auto rows = await(core.sessionTranscripts(id));
  // Both rows carry sentence index 1 but sit on different channels, and both come back in the
  // order saved: the second does not replace the first.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].source, SpeakerTag::Others);
  EXPECT_EQ(rows[0].original, "你好");
  EXPECT_EQ(rows[0].translation, "hello");
  EXPECT_EQ(rows[0].timeMs, 1500);
  EXPECT_EQ(rows[0].speakerId, QString("spk-1"));
  // An optional saved without a value is read back as absent, not as an empty text.
  EXPECT_FALSE(rows[0].speakerName.has_value());
  EXPECT_EQ(rows[1].source, SpeakerTag::SelfSpeaker);
  EXPECT_EQ(rows[1].localLabel, QString("我"));
  const auto sessions = await(core.listSessions(10));
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_EQ(sessions[0].id, id);
  EXPECT_EQ(sessions[0].title, "会议 03-14 09:30");
  EXPECT_EQ(sessions[0].count, 2);
  // The session is never ended in this test, so it has no end time although it is listed.
  EXPECT_FALSE(sessions[0].endedAt.has_value());
  // A single character is enough to search by. Only 你好 contains it; the note on the other channel
  // does not, hence one hit.
  const auto hits = await(core.searchTranscript("你", 10));
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits[0].sessionId, id);
  EXPECT_TRUE(QFile::exists(home.dataDir() + "/orvelle.db")) << "the database lives in the XDG data folder";
}

TEST(CoreClientTest, AStreamDeliversLinesOnTheGuiThreadAndEnds) {
  TempHome home;
  CoreClient core(NativeCoreBinding::open());
  // Nothing listens on port 1: the session reports its reconnects until it is stopped.
  auto stream = startStreaming(core, "ws://127.0.0.1:1/asr", "", SpeakerTag::Others);
  QList<QByteArray> lines;
  bool ended = false;
  QObject::connect(stream.get(), &LineStream::line, [&](const QByteArray& l) {
    // The connection has no context object, so the lambda runs directly on the thread that emits
    // the signal. The check therefore sees the emitting thread itself, not one Qt has switched to.
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    lines << l;
  });
  QObject::connect(stream.get(), &CoreStream::ended, [&] { ended = true; });
  ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); }));
  EXPECT_TRUE(lines.first().startsWith("[stream] reconnecting… (")) << lines.first().toStdString();
  await(core.stopStreaming(SpeakerTag::Others));
  // The end is a signal of its own and need not have arrived when the stop call's reply does, so
  // it is waited for.
  EXPECT_TRUE(waitUntil([&] { return ended; }));
  EXPECT_TRUE(stream->hasEnded());
}

// The real binding, counting the events and ends that reach each sink it hands on.
class CountingBinding final : public CoreBinding {
 public:
  explicit CountingBinding(std::shared_ptr<CoreBinding> to) : to_(std::move(to)) {}
  void call(const char* function, const QByteArray& argsJson, CoreReply reply,
            std::shared_ptr<CoreSink> sink) override {
    // Only calls that open a stream bring a sink; for the others the null pointer is passed on
    // unchanged.
    if (sink) sink = std::make_shared<Counting>(std::move(sink), *this);
    to_->call(function, argsJson, std::move(reply), std::move(sink));
  }
  int events = 0;
  int ends = 0;

 private:
  // Stands between the core and the client's sink. It counts before passing on, so an event the
  // client discards is counted all the same.
  struct Counting final : CoreSink {
    Counting(std::shared_ptr<CoreSink> to, CountingBinding& counts) : to(std::move(to)), counts(counts) {}
    void onEvent(const QByteArray& json) override {
      ++counts.events;
      to->onEvent(json);
    }
    void onEnd() override {
      ++counts.ends;
      to->onEnd();
    }
    std::shared_ptr<CoreSink> to;
    // A plain reference: the CountingBinding has to outlive the sinks it has wrapped.
    CountingBinding& counts;
  };
  std::shared_ptr<CoreBinding> to_;
};

TEST(CoreClientTest, ADroppedStreamHearsNothingMore) {
  TempHome home;
  auto counting = std::make_shared<CountingBinding>(NativeCoreBinding::open());
  CoreClient core(counting);
  // Nothing listens on port 1: the session keeps reporting its reconnects.
  auto stream = startStreaming(core, "ws://127.0.0.1:1/asr", "", SpeakerTag::SelfSpeaker);
  int heard = 0;
  bool ended = false;
  QObject::connect(stream.get(), &LineStream::line, [&] { ++heard; });
  QObject::connect(stream.get(), &CoreStream::ended, [&] { ended = true; });
  ASSERT_TRUE(waitUntil([&] { return heard > 0; }));
  const int heardBefore = heard;
  const int sentBefore = counting->events;
  stream.reset();  // cancel the subscription; the core still runs the session
  // Without a further event from the core, an unchanged heard would prove nothing, as the core
  // might simply have been silent.
  ASSERT_TRUE(waitUntil([&] { return counting->events > sentBefore; })) << "the core goes on sending";
  await(core.stopAllStreaming());
  ASSERT_TRUE(waitUntil([&] { return counting->ends == 1; })) << "and drops the sink at the end";
  EXPECT_EQ(heard, heardBefore) << "nothing reached the listener after the drop";
  // The core's end reached the counting sink, but the stream object that would have emitted ended
  // was already gone.
  EXPECT_FALSE(ended);
}

TEST(CoreClientTest, AMalformedCallFailsWithTheCoresMessage) {
  TempHome home;
  // The binding is called without a CoreClient, which would build well-formed arguments by itself.
  auto binding = NativeCoreBinding::open();
  struct Outcome {
    bool done = false, ok = true;
    QString text;
  };
  // In turn: an unknown function, a number where the title text belongs, arguments that are not
  // JSON, and one argument too few.
  const struct {
    const char* function;
    const char* args;
    const char* mentions;
  } cases[] = {
      {"api::storage::nope", "[]", "api::storage::nope"},
      {"api::storage::begin_session", "[1]", "title"},
      {"api::storage::begin_session", "not json", "api::storage::begin_session"},
      {"api::storage::rename_session", "[1]", "api::storage::rename_session"},
  };
  for (const auto& c : cases) {
    Outcome o;
    binding->call(c.function, c.args, [&](bool ok, const QByteArray& text) {
      o.done = true;
      o.ok = ok;
      o.text = QString::fromUtf8(text);
    });
    ASSERT_TRUE(waitUntil([&] { return o.done; })) << c.function;
    EXPECT_FALSE(o.ok) << c.function;
    EXPECT_TRUE(o.text.contains(c.mentions)) << o.text.toStdString();
    const CoreError e(o.text);
    // section with 0 and 0 takes the text before the first line break, so "a\n\nCaused by: b"
    // would give "a".
    EXPECT_EQ(e.message(), o.text.section('\n', 0, 0)) << "the top message is the first line";
  }
}

TEST(CoreLibrarySearch, ACoreWithAnotherInterfaceHashIsRefusedBeforeAnyCall) {
  QTemporaryDir dir;
  // The path lies in a fresh folder, so a file found there at the end can only have been made
  // during this test.
  const QString marker = dir.path() + "/called";
  ScopedEnv libDir("ORVELLE_CORE_LIB_DIR", OTHER_HASH_CORE_DIR);
  ScopedEnv mark("ORVELLE_FAKE_CORE_MARKER", marker.toLocal8Bit());
  try {
    NativeCoreBinding::open();
    FAIL() << "a core with another hash was accepted";
  } catch (const CoreStateError& e) {
    const QString msg = QString::fromUtf8(e.what());
    EXPECT_TRUE(msg.contains("0000000000000000")) << e.what();
    EXPECT_TRUE(msg.contains(ORVELLE_CORE_INTERFACE_HASH)) << e.what();
    EXPECT_TRUE(msg.contains("out of sync")) << e.what();
  }
  EXPECT_FALSE(QFile::exists(marker)) << "no core function ran";
}

TEST(CoreLibrarySearch, ALibraryInTheWorkingDirectoryIsNeverLoaded) {
  QTemporaryDir dir;
  // The planted copy has the wrong interface hash on purpose: had it been loaded, the error would
  // say "out of sync" instead of listing the places tried.
  ASSERT_TRUE(QFile::copy(OTHER_HASH_CORE_DIR "/liborvelle_core.so", dir.path() + "/liborvelle_core.so"));
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir.path());
  // Points the search at a folder that does not exist, so the override itself supplies no library.
  ScopedEnv libDir("ORVELLE_CORE_LIB_DIR", (dir.path() + "/missing").toLocal8Bit());
  try {
    NativeCoreBinding::open();
    FAIL() << "some core was opened";
  } catch (const CoreStateError& e) {
    const QString msg = QString::fromUtf8(e.what());
    EXPECT_TRUE(msg.startsWith("cannot open the core library; tried:")) << e.what();
    EXPECT_FALSE(msg.contains("out of sync")) << "the planted library was loaded: " << e.what();
  }
  // The working directory belongs to the whole process; it is moved back before the temporary
  // folder is deleted.
  QDir::setCurrent(old);
}

TEST(CoreLibrarySearch, ASecondInitialisationIsAStateError) {
  // Held in a variable so that the second open takes place while the first binding still exists.
  auto first = NativeCoreBinding::open();
  EXPECT_THROW(NativeCoreBinding::open(), CoreStateError);
}
