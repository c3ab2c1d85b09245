// The caption feed's speaker turns with 100 and 10,000 entries in the transcript: the time from a
// new final entering the transcript to the turn list having told its view, and building the turn
// list from scratch. Goal: an update at most 1 ms at 10,000 entries, ratio 10,000 / 100 at most 2.
// A lecture, one far-side speaker whose lines all form one turn: the time from a new Qwen partial
// entering the transcript to the turn list having told its view and the tile's body having been
// written, in a turn of 10 and of 2,000 sentences (goal: ratio 2,000 / 10 at most 1.5), and the
// resident memory that 2,000 sentences with their partials add to the empty feed (goal: at most
// 30 MB). Then frames of the feed on screen (offscreen, software renderer) while a final is
// appended every 100 ms (goal: at most 16 ms at the 99th percentile), and while the lecture's
// speaker goes on at 50 events a second after 10 and after 2,000 sentences.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "asr/asr_provider_table.h"
#include "async/clock.h"
#include "bench_fakes.h"
#include "core_client/core_client.h"
#include "fake_platform.h"
#include "feed/feed_turn_model.h"
#include "feed/turn_body_text.h"
#include "live/live_session_controller.h"
#include "panel/subtitle_panel_state.h"
#include "speakers/speaker_config.h"
#include "transcript/transcript_controller.h"

namespace {

using namespace parlivo;
using Clock_ = std::chrono::steady_clock;

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

std::map<int64_t, double> g_updateUs;
std::map<int64_t, double> g_buildUs;

using bench::BenchClock;
using bench::NullCoreBinding;

// Caption lines of a meeting: the channel changes every one to three lines, the script now and
// then, so turns hold a few lines each.
struct Lines {
  int n = 0;
  SpeakerTag tag = SpeakerTag::Others;
  QString next() {
    static const char* const kChinese[] = {"我们先把这个季度的目标对齐一下",   "市场那边的数据下周一才能出来",
                                           "这个需求可以先放到下一个版本",     "测试环境已经准备好了可以开始联调",
                                           "客户反馈整体不错但是还有几个问题", "预算的部分需要财务再确认一次"};
    static const char* const kLatin[] = {"Let us move on to the next item", "I think the timeline still holds",
                                         "Could you share the slides after the call"};
    ++n;
    const QString text = n % 7 == 0 ? QString::fromUtf8(kLatin[n % 3]) : QString::fromUtf8(kChinese[n % 6]);
    return text + QStringLiteral(" ") + QString::number(n);
  }
  SpeakerTag nextTag() {
    if (n % 3 == 0 || n % 5 == 0) tag = tag == SpeakerTag::Others ? SpeakerTag::SelfSpeaker : SpeakerTag::Others;
    return tag;
  }
};

struct Transcript {
  std::shared_ptr<NullCoreBinding> binding = std::make_shared<NullCoreBinding>();
  CoreClient core{binding};
  BenchClock clock;
  testing::FakePreferences prefs;
  TranscriptController tc{core, clock, prefs, makeAsrEventReaders()};
  SpeakerConfig speakers;
  Lines lines;

  // A generic provider's plain final: appended as it is, no pipeline in the way.
  void add() {
    const SpeakerTag tag = lines.nextTag();
    tc.handle(lines.next(), tag);
  }
  void fill(int size) {
    while (int(tc.entries().size()) < size) add();
    QCoreApplication::processEvents();
  }
};

double median(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_NewFinalIntoTheFeed(benchmark::State& state) {
  const int size = int(state.range(0));
  Transcript t;
  t.fill(size);
  FeedTurnModel model(&t.tc, &t.speakers);
  Clock_::time_point told;
  auto mark = [&] { told = Clock_::now(); };
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, mark);
  QObject::connect(&model, &QAbstractItemModel::dataChanged, mark);
  std::vector<double> samples;
  for (auto _ : state) {
    const SpeakerTag tag = t.lines.nextTag();
    const QString line = t.lines.next();
    const auto t0 = Clock_::now();
    t.tc.handle(line, tag);
    const double took = std::chrono::duration<double>(told - t0).count();
    state.SetIterationTime(took);
    samples.push_back(took);
    // Keep the size, untimed: the line goes again (the oldest would regroup everything).
    t.tc.removeEntries({t.tc.entries().back()});
  }
  const double us = 1e6 * median(samples);
  state.counters["median_us"] = us;
  state.counters["turns"] = model.rowCount();
  auto [it, fresh] = g_updateUs.emplace(size, us);
  if (!fresh) it->second = std::min(it->second, us);
}

void BM_BuildTheFeed(benchmark::State& state) {
  const int size = int(state.range(0));
  Transcript t;
  t.fill(size);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock_::now();
    FeedTurnModel model(&t.tc, &t.speakers);
    const double took = std::chrono::duration<double>(Clock_::now() - t0).count();
    state.SetIterationTime(took);
    samples.push_back(took);
    benchmark::DoNotOptimize(model.rowCount());
  }
  const double us = 1e6 * median(samples);
  state.counters["median_us"] = us;
  auto [it, fresh] = g_buildUs.emplace(size, us);
  if (!fresh) it->second = std::min(it->second, us);
}

// First, so that the resident memory it reads starts from a heap no other benchmark has grown.
void BM_LectureMemory(benchmark::State& state);
BENCHMARK(BM_LectureMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewFinalIntoTheFeed)->Arg(100)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildTheFeed)->Arg(100)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- a lecture: one speaker, one turn

std::map<int64_t, double> g_partialUs;      // up to the view being told
std::map<int64_t, double> g_partialBodyUs;  // up to the tile's body being written
struct MonologueMemory {
  double emptyMb = 0, grownMb = 0;  // resident
  double heapMb = 0;                // heap in use added
  int sentences = 0, events = 0, rows = 0;
  size_t chars = 0;
};
MonologueMemory g_memory;

double heapInUseMb() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Qwen's "result-generated": a partial while its end time is 0, else a final.
QString qwenSentence(const QString& text, qint64 beginMs, qint64 endMs) {
  return QStringLiteral(R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":)"
                        R"({"text":"%1","begin_time":%2,"end_time":%3}}}})")
      .arg(text)
      .arg(beginMs)
      .arg(endMs);
}

// The far side of a webinar, at 50 events a second: each sentence grows as partials, a few
// characters at a time, then comes as a final. All Chinese, so every line joins the one turn.
// The tile's body follows the turn's row as the list's delegate would.
struct Lecture {
  Transcript t;
  FeedTurnModel model{&t.tc, &t.speakers};
  QTextDocument document;
  TurnBodyText body;
  int sentences = 0;
  int events = 0;
  qint64 atMs = 0;
  Clock_::time_point told, written;  // the view heard of the row; the body was written

  Lecture() {
    // Laid out as the body of a tile in a 400 px panel.
    document.setTextWidth(326);
    document.documentLayout();
    body.setTextDocument(&document);
    auto follow = [this] {
      told = Clock_::now();
      if (model.rowCount() > 0)
        body.setTurn(
            model.data(model.index(model.rowCount() - 1), FeedTurnModel::BodySourceRole).value<feed::BodySource>());
      written = Clock_::now();
    };
    QObject::connect(&model, &QAbstractItemModel::dataChanged, follow);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, follow);
  }
  // A sentence of common characters, different every time (none is taken for a duplicate).
  static QString sentenceText(int n) {
    static const QString kPool = QStringLiteral(
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多"
        "定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还"
        "因");
    std::mt19937 rng(quint32(n) * 2654435761u + 3);
    QString s;
    for (int i = 0; i < 26; ++i) s += i == 13 ? QChar(0xFF0C) : kPool[qsizetype(rng() % quint32(kPool.size()))];
    return s + QChar(0x3002);
  }
  void event(const QString& line) {
    t.clock.elapsedMs = atMs += 20;
    t.tc.handle(line, SpeakerTag::Others);
    ++events;
  }
  // One sentence: partials every `step` characters, then the final.
  void sentence(int step = 4) {
    const QString text = sentenceText(sentences++);
    const qint64 begin = atMs;
    for (qsizetype n = step; n < text.size(); n += step) event(qwenSentence(text.left(n), begin, 0));
    event(qwenSentence(text, begin, atMs + 20));
  }
  void grow(int count) {
    for (int i = 0; i < count; ++i) sentence();
    QCoreApplication::processEvents();
  }
};

void BM_NewPartialIntoALongTurn(benchmark::State& state) {
  const int size = int(state.range(0));
  Lecture lecture;
  lecture.grow(size);
  if (lecture.model.rowCount() != 1) {
    state.SkipWithError("the lecture is not one turn");
    return;
  }
  const QString next = Lecture::sentenceText(size + 1);
  std::vector<double> toView, toBody;
  int grown = 0;
  for (auto _ : state) {
    // The partial grows by two characters; every so often it is cleared (untimed), so it never
    // grows past a sentence.
    if (grown * 2 + 2 > next.size()) {
      state.PauseTiming();
      lecture.t.tc.clearPartial(SpeakerTag::Others);
      grown = 0;
      state.ResumeTiming();
    }
    const QString line = qwenSentence(next.left(++grown * 2), lecture.atMs, 0);
    const auto t0 = Clock_::now();
    lecture.t.tc.handle(line, SpeakerTag::Others);
    const double body = std::chrono::duration<double>(lecture.written - t0).count();
    state.SetIterationTime(body);
    toView.push_back(std::chrono::duration<double>(lecture.told - t0).count());
    toBody.push_back(body);
  }
  state.counters["view_us"] = 1e6 * median(toView);
  state.counters["body_us"] = 1e6 * median(toBody);
  state.counters["entries"] = double(lecture.model.turnAt(0).entries.size());
  for (auto* m : {&g_partialUs, &g_partialBodyUs}) {
    const double us = 1e6 * median(m == &g_partialUs ? toView : toBody);
    auto [it, fresh] = m->emplace(size, us);
    if (!fresh) it->second = std::min(it->second, us);
  }
}

// A smoke run only shows the benchmark runs: a shorter long turn.
BENCHMARK(BM_NewPartialIntoALongTurn)->Arg(10)->Arg(smoke() ? 200 : 2'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LectureMemory(benchmark::State& state) {
  for (auto _ : state) {
    Lecture lecture;
    lecture.grow(1);
    const double empty = residentMb();
    const double heap = heapInUseMb();
    const auto t0 = Clock_::now();
    lecture.grow(2'000 - 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock_::now() - t0).count());
    g_memory = {empty,
                residentMb(),
                heapInUseMb() - heap,
                lecture.sentences,
                lecture.events,
                lecture.model.rowCount(),
                size_t(lecture.document.characterCount())};
    state.counters["added_mb"] = g_memory.grownMb - g_memory.emptyMb;
    state.counters["events"] = lecture.events;
  }
}

// --- frames on screen

// Times each frame of a window: from the update request that starts it (polish, layout of new
// tiles, sync, render) to the frame being swapped.
class FrameTimer : public QObject {
 public:
  explicit FrameTimer(QQuickWindow* w) : window_(w) {
    w->installEventFilter(this);
    connect(w, &QQuickWindow::frameSwapped, this, [this] {
      if (started_) frames.push_back(double(clock_.nsecsElapsed()) / 1e6);
      started_ = false;
    });
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == window_ && e->type() == QEvent::UpdateRequest) {
      clock_.start();
      started_ = true;
    }
    return false;
  }
  std::vector<double> frames;  // ms

 private:
  QQuickWindow* window_;
  QElapsedTimer clock_;
  bool started_ = false;
};

struct FrameStats {
  double p50 = 0, p99 = 0, max = 0;
  size_t frames = 0;
};
FrameStats g_frames;

// The system clock with its timers, whose time can also be moved on at once: a transcript filled
// in a moment then holds lines spread over the time they would have taken.
class SkippingClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(nowEpochMs()); }
  qint64 nowEpochMs() const override { return systemClock().nowEpochMs() + skippedMs; }
  qint64 monotonicMs() const override { return systemClock().monotonicMs() + skippedMs; }
  QCoro::Task<> sleep(Millis d) override { return systemClock().sleep(d); }
  std::unique_ptr<ClockTimer> start(Millis d, bool repeat, std::function<void()> fire) override {
    return systemClock().start(d, repeat, std::move(fire));
  }
  qint64 skippedMs = 0;
};

// A live panel over a core that answers nothing, on the system clock (the feed's timers run).
struct LivePanel {
  SkippingClock clock;
  testing::FakePlatform platform;
  std::unique_ptr<LiveSessionController> controller;
  std::unique_ptr<SubtitlePanelState> panel;
  LivePanel() {
    LiveSessionDeps deps;
    deps.core = std::make_shared<CoreClient>(std::make_shared<NullCoreBinding>());
    deps.platform = &platform;
    deps.clock = &clock;
    deps.loadConfig = [] { return AsrConfig{}; };
    deps.loadRawConfig = [] { return Json::object(); };
    deps.ensureToken = []() -> QCoro::Task<AsrTokenResult> { co_return AsrTokenResult{}; };
    deps.loadLlmConfig = [] { return LlmConfig{}; };
    deps.translate = [](LlmConfig, QString, QString) -> QCoro::Task<QString> { co_return QString(); };
    controller = std::make_unique<LiveSessionController>(std::move(deps));
    panel = std::make_unique<SubtitlePanelState>(controller.get(), clock);
  }
  TranscriptController& transcript() { return *controller->transcript(); }
};

// The panel's feed in an offscreen window of 400 x 720.
struct FeedWindow {
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> feed;
  QString error;
  explicit FeedWindow(SubtitlePanelState& panel) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    window.resize(400, 720);
    window.setColor(QColor(0x1A, 0x1E, 0x28));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/SubtitleFeed.qml")));
    feed.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{QStringLiteral("panel"), QVariant::fromValue(&panel)}})));
    if (!feed) {
      error = component.errorString();
      return;
    }
    feed->setParentItem(window.contentItem());
    feed->setSize(QSizeF(400, 720));
    window.show();
  }
  static void run(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Frames while `step` runs every `everyMs` for `count` times (after the first frames settle).
  FrameStats framesWhile(int everyMs, int count, const std::function<void()>& step) {
    run(500);
    FrameTimer timer(&window);
    int done = 0;
    QTimer every;
    QObject::connect(&every, &QTimer::timeout, [&] {
      step();
      ++done;
    });
    every.start(everyMs);
    while (done < count) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    every.stop();
    std::vector<double> f = timer.frames;
    if (f.empty()) return {};
    std::sort(f.begin(), f.end());
    return {f[f.size() / 2], f[std::min(f.size() - 1, size_t(double(f.size()) * 0.99))], f.back(), f.size()};
  }
};

void reportFrames(benchmark::State& state, const FrameStats& stats) {
  state.SetIterationTime(stats.p99 / 1000.0);
  state.counters["p50_ms"] = stats.p50;
  state.counters["p99_ms"] = stats.p99;
  state.counters["frames"] = double(stats.frames);
}

void BM_FeedFramesWhileAppending(benchmark::State& state) {
  LivePanel live;
  TranscriptController& tc = live.transcript();
  Lines lines;
  const int size = smoke() ? 1000 : 10'000;
  while (int(tc.entries().size()) < size) {
    const SpeakerTag tag = lines.nextTag();
    tc.handle(lines.next(), tag);
  }
  FeedWindow shown(*live.panel);
  if (!shown.feed) {
    state.SkipWithError(shown.error.toUtf8().constData());
    return;
  }
  for (auto _ : state) {
    g_frames = shown.framesWhile(100, smoke() ? 10 : 150, [&] {
      const SpeakerTag tag = lines.nextTag();
      tc.handle(lines.next(), tag);
    });
    if (g_frames.frames == 0) {
      state.SkipWithError("no frames");
      return;
    }
    reportFrames(state, g_frames);
  }
}

// The tile of one speaker's turn on screen, shown whole (it grew long while live), while the
// speaker goes on at 50 events a second.
std::map<int64_t, FrameStats> g_lectureFrames;

void BM_LectureFramesWhileTheSpeakerGoesOn(benchmark::State& state) {
  const int size = int(state.range(0));
  LivePanel live;
  TranscriptController& tc = live.transcript();
  qint64 atMs = 0;
  int sentences = 0;
  bool filling = true;
  // The events of the next sentence: partials every 4 characters, then the final.
  std::deque<QString> pending;
  auto next = [&] {
    if (pending.empty()) {
      const QString text = Lecture::sentenceText(sentences++);
      const qint64 begin = atMs;
      for (qsizetype n = 4; n < text.size(); n += 4) pending.push_back(qwenSentence(text.left(n), begin, 0));
      pending.push_back(qwenSentence(text, begin, begin + 3000));
    }
    atMs += 20;
    if (filling) live.clock.skippedMs += 20;
    tc.handle(pending.front(), SpeakerTag::Others);
    pending.pop_front();
  };
  while (sentences < size) next();
  filling = false;
  FeedWindow shown(*live.panel);
  if (!shown.feed) {
    state.SkipWithError(shown.error.toUtf8().constData());
    return;
  }
  for (auto _ : state) {
    const FrameStats stats = shown.framesWhile(20, smoke() ? 25 : 250, next);
    if (stats.frames == 0) {
      state.SkipWithError("no frames");
      return;
    }
    g_lectureFrames[size] = stats;
    reportFrames(state, stats);
  }
}

BENCHMARK(BM_LectureFramesWhileTheSpeakerGoesOn)
    ->Arg(10)
    ->Arg(smoke() ? 200 : 2'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FeedFramesWhileAppending)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!smoke()) std::freopen("/dev/null", "w", stderr);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_updateUs.count(100) && g_updateUs.count(10'000)) {
    std::printf("a new final into the feed's turn list (goal <= 1000 us at 10,000, ratio <= 2)\n");
    std::printf("  median: 100 entries %.1f us, 10,000 entries %.1f us, ratio 10,000/100 %.2f\n", g_updateUs[100],
                g_updateUs[10'000], g_updateUs[10'000] / g_updateUs[100]);
  }
  if (g_buildUs.count(100) && g_buildUs.count(10'000)) {
    std::printf("building the turn list from scratch\n");
    std::printf("  median: 100 entries %.1f us, 10,000 entries %.1f us, ratio 10,000/100 %.1f\n", g_buildUs[100],
                g_buildUs[10'000], g_buildUs[10'000] / g_buildUs[100]);
  }
  if (g_partialUs.count(10) && g_partialUs.count(2'000)) {
    std::printf("a new partial into one speaker's turn (goal: ratio 2,000/10 <= 1.5)\n");
    std::printf("  median to the view: 10 sentences %.1f us, 2,000 sentences %.1f us, ratio %.2f\n", g_partialUs[10],
                g_partialUs[2'000], g_partialUs[2'000] / g_partialUs[10]);
    std::printf("  median to the written body: 10 sentences %.1f us, 2,000 sentences %.1f us, ratio %.2f\n",
                g_partialBodyUs[10], g_partialBodyUs[2'000], g_partialBodyUs[2'000] / g_partialBodyUs[10]);
  }
  if (g_memory.sentences > 0) {
    std::printf("resident memory of a lecture through the transcript, the turn list and the body (goal <= 30 MB)\n");
    std::printf(
        "  %d sentences (%d events, %zu characters in %d turn): %.1f MB -> %.1f MB, %.1f MB added"
        " (heap in use: %.1f MB added)\n",
        g_memory.sentences, g_memory.events, g_memory.chars, g_memory.rows, g_memory.emptyMb, g_memory.grownMb,
        g_memory.grownMb - g_memory.emptyMb, g_memory.heapMb);
  }
  if (g_frames.frames > 0) {
    std::printf("frames of the feed while a final comes every 100 ms (software renderer; goal p99 <= 16 ms)\n");
    std::printf("  %zu frames: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", g_frames.frames, g_frames.p50, g_frames.p99,
                g_frames.max);
  }
  if (!g_lectureFrames.empty()) {
    std::printf("frames of one speaker's turn while 50 events a second come (software renderer)\n");
    for (const auto& [size, f] : g_lectureFrames)
      std::printf("  %lld sentences, %zu frames: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", (long long)size, f.frames,
                  f.p50, f.p99, f.max);
  }
  return 0;
}
