// One system-audio final of 200 characters (a Tingwu "SentenceEnd" line with word times, in
// UTF-8 as the line stream delivers it) through the intake and the whole final-sentence
// pipeline, into transcripts of 100 and 10,000 live entries. The work must not grow with the
// transcript. Goal: at most 15 µs per final, and a ratio 10,000 / 100 of at most 1.3.
// Beside it, the same final from the core's text event (a JSON string) through the binding
// client's line stream into the intake, and the event reader alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "asr/asr_provider_table.h"
#include "asr_generic/generic_start_call.h"
#include "bench_fakes.h"
#include "core_client/core_client.h"
#include "fake_platform.h"
#include "parlivo/log.h"
#include "transcript/event_line_reader.h"
#include "transcript/transcript_controller.h"

namespace {

using namespace parlivo;

constexpr int kChars = 200;
constexpr qint64 kGapMs = 3000;  // between finals: the merge, duplicate and echo windows hold a few

// The median of each run, with its number of finals. The library also calls a benchmark for a
// few iterations while it works out how many a run needs: those short runs do not count.
struct Runs {
  std::vector<std::pair<size_t, double>> medians;
  void add(size_t samples, double median) { medians.emplace_back(samples, median); }
  // The best median of the full runs (0 without any).
  double best() const {
    size_t most = 0;
    for (const auto& [n, m] : medians) most = std::max(most, n);
    double out = 0;
    for (const auto& [n, m] : medians)
      if (n == most && (out == 0 || m < out)) out = m;
    return out;
  }
};
std::map<int64_t, Runs> g_microsPerFinal;
Runs g_readerMicros;

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

// A sentence of common Chinese characters with punctuation, different every time.
std::u32string sentence(std::mt19937& rng) {
  static const std::u32string kPool =
      U"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多"
      U"定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因"
      U"由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解"
      U"问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少"
      U"图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处队南给色光门即保治北造百规热领七"
      U"海口东导器压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安场身车例真务具万每目"
      U"至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温传土许步群广石记需段研界拉林律叫且究观越织装影算"
      U"低持音众书布复容儿须际商非验连断深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精"
      U"值号率族维划选标写存候毛亲快效斯院查江型眼王按格养易置派层片始却专状育厂京识适属圆包火住调满县局照参红细引听该"
      U"铁价严";
  std::u32string s;
  for (int i = 0; i < kChars; ++i) {
    if (i > 0 && i % 17 == 0) {
      s += U'，';
    } else if (i == kChars - 1) {
      s += U'。';
    } else {
      s += kPool[rng() % kPool.size()];
    }
  }
  return s;
}

// The final as Tingwu sends it: the text, its begin and end, and one timed word per two
// characters. Written out by hand: the texts hold no characters that JSON escapes.
QByteArray sentenceEndLine(const std::u32string& text, qint64 beginMs, qint64 endMs) {
  const QString result = QString::fromUcs4(text.data(), qsizetype(text.size()));
  const qint64 step = (endMs - beginMs) / (kChars / 2);
  QString words;
  for (int w = 0; w < kChars / 2; ++w) {
    if (w > 0) words += QLatin1Char(',');
    words += QStringLiteral(R"({"text":"%1","startTime":%2,"endTime":%3})")
                 .arg(result.mid(w * 2, 2))
                 .arg(beginMs + w * step)
                 .arg(beginMs + (w + 1) * step);
  }
  return QStringLiteral(R"({"header":{"namespace":"SpeechTranscriber","name":"SentenceEnd","status":20000000,)"
                        R"("message_id":"m1","task_id":"t1"},"payload":{"index":1,"time":%1,"begin_time":%2,)"
                        R"("result":"%3","confidence":0.9,"words":[%4],"stash_result":{"text":""}}})")
      .arg(endMs)
      .arg(beginMs)
      .arg(result, words)
      .toUtf8();
}

using bench::BenchClock;
using bench::NullCoreBinding;

// Finals of different texts, made once: a text comes back only after minutes of session time,
// long after the windows of the merge, duplicate and echo tests.
const std::vector<std::u32string>& texts() {
  static const std::vector<std::u32string> pool = [] {
    std::mt19937 rng(7);
    std::vector<std::u32string> v;
    for (int i = 0; i < 64; ++i) v.push_back(sentence(rng));
    return v;
  }();
  return pool;
}

// The bench core, which also keeps the sink of the last stream it started.
class StreamingBinding final : public CoreBinding {
 public:
  void call(const char* function, const QByteArray& args, CoreReply reply, std::shared_ptr<CoreSink> s) override {
    if (s) sink = std::move(s);
    null.call(function, args, std::move(reply), nullptr);
  }
  NullCoreBinding null;
  std::shared_ptr<CoreSink> sink;
};

struct Session {
  std::shared_ptr<StreamingBinding> binding = std::make_shared<StreamingBinding>();
  CoreClient core{binding};
  BenchClock clock;
  testing::FakePreferences prefs;
  TranscriptController tc{core, clock, prefs, makeAsrEventReaders()};
  size_t count = 0;
  qint64 sessionMs = 1000;

  QByteArray next() {
    const QByteArray line = sentenceEndLine(texts()[count++ % texts().size()], sessionMs, sessionMs + 2500);
    sessionMs += kGapMs;
    return line;
  }
  // Time moves on; the core's answers arrive, and with them the writes that waited for them
  // (the store has one write of a line in flight at a time). Between two finals seconds apart
  // the core keeps up: no backlog of writes grows with the meeting.
  void settle() {
    clock.elapsedMs += kGapMs;
    for (int turn = 0; turn < 100; ++turn) {
      QCoreApplication::processEvents();
      if (tc.storesInFlight() == 0) break;
    }
  }
};

// Runs `size` finals untimed, then times one final per iteration: `feed` hands it on from what
// `prepare` made of its line, untimed. Returns the median in µs.
template <typename Prepare, typename Feed>
double timeFinals(benchmark::State& state, Session& s, int size, Prepare prepare, Feed feed) {
  s.tc.setSessionId(1);
  for (int i = 0; i < size; ++i) {
    feed(prepare(s.next()));
    s.settle();
  }
  std::vector<double> samples;
  samples.reserve(100'000);
  for (auto _ : state) {
    const auto input = prepare(s.next());
    const auto t0 = std::chrono::steady_clock::now();
    feed(input);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(took);
    samples.push_back(took);
    // Keep the transcript at its size, untimed: an entry a minute old goes (past every window
    // of the pipeline).
    const auto& all = s.tc.entries();
    s.tc.removeEntries({all[all.size() > 20 ? all.size() - 20 : 0]});
    s.settle();
  }
  if (int(s.tc.entries().size()) != size) state.SkipWithError("the transcript did not keep its size");
  if (s.tc.storesInFlight() != 0) state.SkipWithError("writes of lines were left waiting");
  // The median final: the machine's other work shows in the mean, hardly in the median.
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  const double median = 1e6 * samples[samples.size() / 2];
  state.counters["median_us"] = median;
  state.counters["entries"] = double(s.tc.entries().size());
  return median;
}

// The event reader alone on the same lines: its share of a final.
void BM_EventReaderAlone(benchmark::State& state) {
  Session s;
  EventLineReader reader(makeAsrEventReaders());
  std::vector<double> samples;
  samples.reserve(100'000);
  for (auto _ : state) {
    const QByteArray line = s.next();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reader.read(line));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(took);
    samples.push_back(took);
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  const double median = 1e6 * samples[samples.size() / 2];
  state.counters["median_us"] = median;
  g_readerMicros.add(samples.size(), median);
}

void BM_FinalThroughPipeline(benchmark::State& state) {
  const int size = int(state.range(0));
  Session s;
  const double median = timeFinals(
      state, s, size, [](QByteArray line) { return line; },
      [&](const QByteArray& line) { s.tc.handle(line, SpeakerTag::Others); });
  g_microsPerFinal[size].add(size_t(state.iterations()), median);
}

// The core's text event: the line as one JSON string.
void BM_TextEventThroughClient(benchmark::State& state) {
  Session s;
  auto stream = startStreaming(s.core, QStringLiteral("ws://127.0.0.1:1/asr"), QString(), SpeakerTag::Others);
  QObject::connect(stream.get(), &LineStream::line,
                   [&](const QByteArray& line) { s.tc.handle(line, SpeakerTag::Others); });
  const auto event = [](const QByteArray& line) {
    return QByteArray::fromStdString(nlohmann::json(line.toStdString()).dump());
  };
  timeFinals(state, s, int(state.range(0)), event, [&](const QByteArray& text) { s.binding->sink->onEvent(text); });
}

// Three runs of each, each in a session of its own; the figures are the best run's median: the
// other programs on a shared machine show in a run's median too when they keep a core busy for
// seconds, and they never make a final faster.
constexpr int kRuns = 3;
BENCHMARK(BM_FinalThroughPipeline)
    ->Arg(100)
    ->Arg(10'000)
    ->Repetitions(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextEventThroughClient)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventReaderAlone)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The pipeline's diagnostic lines go to standard error; keep them out of the report.
  if (!smoke()) std::freopen("/dev/null", "w", stderr);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_microsPerFinal.count(100) && g_microsPerFinal.count(10'000)) {
    const double small = g_microsPerFinal[100].best();
    const double large = g_microsPerFinal[10'000].best();
    std::printf("one %d-character final through intake and pipeline (goal <= 15 us, ratio <= 1.3)\n", kChars);
    std::printf("  median per final: 100 entries %.1f us, 10,000 entries %.1f us, ratio 10,000/100 %.2f\n", small,
                large, large / small);
    if (const double reader = g_readerMicros.best(); reader > 0)
      std::printf("  of which the event reader alone: %.1f us\n", reader);
  }
  return 0;
}
