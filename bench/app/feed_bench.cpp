// The caption feed's speaker turns with 100 and 10,000 entries in the transcript: the time from a
// new final entering the transcript to the turn list having told its view, and building the turn
// list from scratch. Goal: an update at most 1 ms at 10,000 entries, ratio 10,000 / 100 at most 2.
// Then frames of the feed on screen (offscreen, software renderer) while a final is appended every
// 100 ms. Goal: at most 16 ms at the 99th percentile.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "async/clock.h"
#include "bench_fakes.h"
#include "bridge/core_client.h"
#include "fake_platform.h"
#include "feed/feed_turn_model.h"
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
  TranscriptController tc{core, clock, prefs};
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

BENCHMARK(BM_NewFinalIntoTheFeed)->Arg(100)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildTheFeed)->Arg(100)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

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

void BM_FeedFramesWhileAppending(benchmark::State& state) {
  testing::FakePlatform platform;
  auto core = std::make_shared<CoreClient>(std::make_shared<NullCoreBinding>());
  LiveSessionDeps deps;
  deps.core = core;
  deps.platform = &platform;
  deps.clock = &systemClock();
  deps.loadConfig = [] { return AsrConfig{}; };
  deps.loadRawConfig = [] { return Json::object(); };
  deps.ensureToken = []() -> QCoro::Task<AsrTokenResult> { co_return AsrTokenResult{}; };
  deps.loadLlmConfig = [] { return LlmConfig{}; };
  deps.translate = [](LlmConfig, QString, QString) -> QCoro::Task<QString> { co_return QString(); };
  LiveSessionController controller(std::move(deps));
  SubtitlePanelState panel(&controller, systemClock());
  TranscriptController& tc = *controller.transcript();
  Lines lines;
  const int size = smoke() ? 1000 : 10'000;
  while (int(tc.entries().size()) < size) {
    const SpeakerTag tag = lines.nextTag();
    tc.handle(lines.next(), tag);
  }

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.resize(400, 720);
  window.setColor(QColor(0x1A, 0x1E, 0x28));
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/SubtitleFeed.qml")));
  std::unique_ptr<QQuickItem> feed(qobject_cast<QQuickItem*>(
      component.createWithInitialProperties({{QStringLiteral("panel"), QVariant::fromValue(&panel)}})));
  if (!feed) {
    state.SkipWithError(component.errorString().toUtf8().constData());
    return;
  }
  feed->setParentItem(window.contentItem());
  feed->setSize(QSizeF(400, 720));
  window.show();
  const int appends = smoke() ? 10 : 150;
  for (auto _ : state) {
    // Let the first frames settle, then measure.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    FrameTimer timer(&window);
    int added = 0;
    QTimer append;
    QObject::connect(&append, &QTimer::timeout, [&] {
      const SpeakerTag tag = lines.nextTag();
      tc.handle(lines.next(), tag);
      ++added;
    });
    append.start(100);
    while (added < appends) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    append.stop();
    std::vector<double> f = timer.frames;
    if (f.empty()) {
      state.SkipWithError("no frames");
      return;
    }
    std::sort(f.begin(), f.end());
    g_frames = {f[f.size() / 2], f[std::min(f.size() - 1, size_t(double(f.size()) * 0.99))], f.back(), f.size()};
    state.SetIterationTime(g_frames.p99 / 1000.0);
    state.counters["p50_ms"] = g_frames.p50;
    state.counters["p99_ms"] = g_frames.p99;
    state.counters["frames"] = double(f.size());
  }
}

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
  if (g_frames.frames > 0) {
    std::printf("frames of the feed while a final comes every 100 ms (software renderer; goal p99 <= 16 ms)\n");
    std::printf("  %zu frames: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", g_frames.frames, g_frames.p50, g_frames.p99,
                g_frames.max);
  }
  return 0;
}
