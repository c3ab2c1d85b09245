// The history screens: MarkdownView's parse (blocks and inline spans) and markdownToPlain of a
// 100 KB AI answer next to md4c rendering the same text to HTML in the same run (goal ≤ 3 ×
// md4c); opening a stored session of 10,000 lines in the real core to its first painted frame
// (goal ≤ 150 ms) and _exportMarkdown of it (goal ≤ 20 ms).
#include <benchmark/benchmark.h>
#include <md4c-html.h>

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core_client/core_client.h"
#include "core_client/native_core_binding.h"
#include "history/history_panel.h"
#include "history/history_rows.h"
#include "markdown/markdown_blocks.h"
#include "markdown/markdown_parser.h"
#include "test_support.h"

namespace {

using namespace parlivo;
using SteadyClock = std::chrono::steady_clock;

// The keys are the short names that the benchmarks pass to record(), such as "parse" or "md4c";
// main() looks up the same strings, so a key changed on one side only prints as 0 in the summary.
std::map<std::string, double> g_ms;  // best time of each benchmark, for the summary

// emplace leaves an existing entry alone and reports inserted = false, so the minimum is taken
// only from the second time on: 12.4, then 11.9, then 13.0 leaves 11.9. The best spans every run
// of a benchmark function, including those the library makes to settle its iteration count.
void record(const std::string& name, double ms) {
  auto [it, inserted] = g_ms.emplace(name, ms);
  if (!inserted) it->second = std::min(it->second, ms);
}

// An AI answer of at least 100 KB of UTF-8 in the shape the model writes: headings, items,
// numbered steps, a table, a quote, code, and bold, italic, code and link text in lines.
const QString& answer() {
  // Built on the first call and shared afterwards. Each benchmark calls answer() before its loop,
  // so building the text never falls into a measured time.
  static const QString text = [] {
    QString s;
    // The limit counts UTF-8 bytes, not QString's UTF-16 units: a Chinese character here is one
    // unit but three bytes. The check comes before a section is added, so the text ends with a
    // whole section and exceeds 102,400 bytes by less than one.
    for (int i = 1; s.toUtf8().size() < 100 * 1024; ++i) {
      s += QStringLiteral("## 第 %1 部分：预算与排期\n\n").arg(i);
      s += QStringLiteral(
          "本次讨论围绕**第三季度预算**展开，市场部提出 *追加投放* 的需求，财务认为需要先看 `Q3-plan` 的执行数据，"
          "详见 [共享文档](https://docs.example.cn/q3-plan)。The team agreed to revisit the snake_case_name "
          "metrics next week.\n\n");
      s += QStringLiteral(
          "- 预算总额维持 **120 万**，不再追加\n- 市场投放改为 *按周* 复核\n- 数据看板由 `data-team` 维护\n\n");
      s += QStringLiteral("1. 周一前提交细化方案\n2) 周三评审\n3. 周五定稿并同步全员\n\n");
      s += QStringLiteral("> 注意：采购流程需要财务签字，预计耗时 3 个工作日。\n\n");
      s += QStringLiteral(
          "| 事项 | 负责人 | 截止 |\n|:---|:---:|---:|\n| 提交方案<br>并评审 | 王芳 | 周一 |\n| 更新预算表 | 李雷 | "
          "周三 "
          "|\n| 同步全员 | __张伟__ | 周五 |\n\n");
      s += QStringLiteral("```python\ndef total(items):\n    return sum(i.amount for i in items)\n```\n\n---\n\n");
    }
    return s;
  }();
  return text;
}

void BM_MarkdownViewParse(benchmark::State& state) {
  const QString& text = answer();
  qsizetype spans = 0;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    for (const MarkdownView::_Block& b : MarkdownView::_parse(text)) {
      // A table's text is in its rows, so each cell gets its own inline pass. Code blocks and
      // rules get none; every other kind has its text parsed once.
      if (b.kind == MarkdownView::_Kind::table) {
        for (const QStringList& row : b.rows)
          for (const QString& cell : row) spans += MarkdownView::_inline(MarkdownView::_cellText(cell)).size();
      } else if (b.kind != MarkdownView::_Kind::code && b.kind != MarkdownView::_Kind::hr) {
        spans += MarkdownView::_inline(b.text).size();
      }
    }
    record("parse", std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  benchmark::DoNotOptimize(spans);
  // The throughput is given in UTF-8 bytes although the parser reads a QString, so that it
  // compares with the figure of BM_Md4cToHtml.
  state.SetBytesProcessed(state.iterations() * answer().toUtf8().size());
}
BENCHMARK(BM_MarkdownViewParse)->Unit(benchmark::kMillisecond);

// What the view's QML receives: every block with its rich text.
void BM_MarkdownViewBlocks(benchmark::State& state) {
  const QString& text = answer();
  MarkdownBlocks blocks;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    benchmark::DoNotOptimize(blocks.blocks(text, 13));
    record("blocks", std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
}
BENCHMARK(BM_MarkdownViewBlocks)->Unit(benchmark::kMillisecond);

void BM_MarkdownToPlain(benchmark::State& state) {
  const QString& text = answer();
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    // The returned text is a temporary that dies at the end of this statement, so freeing it
    // counts towards the time.
    benchmark::DoNotOptimize(markdownToPlain(text));
    record("plain", std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
}
BENCHMARK(BM_MarkdownToPlain)->Unit(benchmark::kMillisecond);

void BM_Md4cToHtml(benchmark::State& state) {
  // Converted before the loop, so that md4c isn't charged for the change from UTF-16 to UTF-8.
  const std::string utf8 = answer().toStdString();
  std::string html;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    html.clear();
    // md4c hands over its output in pieces. The callback captures nothing, as a C function pointer
    // requires, and reaches `html` through the user-data pointer. The GitHub dialect is needed for
    // the answer's tables, which plain CommonMark would read as paragraphs.
    md_html(
        utf8.data(), MD_SIZE(utf8.size()),
        [](const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }, &html,
        MD_DIALECT_GITHUB, 0);
    record("md4c", std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  benchmark::DoNotOptimize(html.data());
  state.SetBytesProcessed(state.iterations() * qint64(utf8.size()));
}
BENCHMARK(BM_Md4cToHtml)->Unit(benchmark::kMillisecond);

// --- a stored session of 10,000 lines --------------------------------------------------------

struct StoredSession {
  testing::TempHome home;
  std::shared_ptr<CoreClient> core;
  qint64 id = 0;
};

// The parameters are taken by value because the coroutine outlives the loop pass that starts it; a
// reference would dangle at the first suspension. `left` is the exception: the caller must keep
// its counter alive until it reaches 0. It drops only after the save has finished, so a save that
// throws leaves it above 0.
QCoro::Task<> saveLine(std::shared_ptr<CoreClient> core, qint64 id, SpeakerTag tag, int index, int timeMs,
                       QString original, QString translation, std::optional<QString> label, int* left) {
  // A local, not a temporary of the co_await: GCC 12 destroys such a temporary twice.
  const HistoryRow line{tag, index, timeMs, original, translation, label, std::nullopt, label};
  co_await core->saveTranscript(id, line);
  --*left;
}

// Built once: 10,000 lines of both channels with translations, segment markers and screenshots,
// written concurrently as the live panel stores them.
StoredSession& stored() {
  // Never deleted, so the core isn't torn down during static destruction, after main()'s
  // QApplication has gone.
  static StoredSession* s = [] {
    auto* session = new StoredSession;
    session->core = std::make_shared<CoreClient>(NativeCoreBinding::open());
    testing::await(session->core->initApp());
    session->id = testing::await(session->core->beginSession(QStringLiteral("季度经营分析会")));
    const int lines = 10'000;
    int left = lines;
    for (int i = 0; i < lines; ++i) {
      const SpeakerTag tag = (i % 3 == 0) ? SpeakerTag::SelfSpeaker : SpeakerTag::Others;
      QString text = QStringLiteral("第 %1 句：关于预算和排期，我们需要在下周前确认市场投放的节奏。").arg(i);
      if (i % 500 == 250) text = QStringLiteral("[分段] 第 %1 段").arg(i / 500 + 1);
      // Comes second, so it wins where both conditions hold, at 1750, 5250 and 8750. That leaves
      // 17 segment markers and 14 screenshots.
      if (i % 700 == 350) text = QStringLiteral("[截图] /tmp/shots/%1.png\n季度目标").arg(i);
      const QString translation = (i % 4 == 1) ? QStringLiteral("About the budget and the schedule.") : QString();
      // Others never has i % 3 == 0, so the labels are spk-1 and spk-2 only.
      const std::optional<QString> label =
          tag == SpeakerTag::Others ? std::optional(QStringLiteral("spk-%1").arg(i % 3)) : std::nullopt;
      // Started without being awaited, so many saves are under way together. The last line, i =
      // 9999, has index 10,000,000 and time 14,998,500 ms, both well within an int.
      saveLine(session->core, session->id, tag, 1000 + i * 1000, i * 1500, text, translation, label, &left);
    }
    // The running coroutines hold the address of `left`, a local of this lambda, so returning
    // before it reaches 0 would leave them a dangling pointer. A timeout therefore ends the
    // program.
    if (!testing::waitUntil([&] { return left == 0; }, std::chrono::minutes(3))) std::abort();
    return session;
  }();
  return *s;
}

// The panel over the stored session, in an offscreen window.
struct ShownPanel {
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> area;
  QQuickItem* panel = nullptr;
  HistoryPanelState* state = nullptr;
};

ShownPanel& shown() {
  static ShownPanel* p = [] {
    auto* shownPanel = new ShownPanel;
    shownPanel->engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    shownPanel->window.resize(420, 760);
    QQmlComponent component(&shownPanel->engine);
    component.setData("import QtQuick\nItem {}", QUrl());
    shownPanel->area.reset(qobject_cast<QQuickItem*>(component.create()));
    shownPanel->area->setParentItem(shownPanel->window.contentItem());
    shownPanel->area->setSize(QSizeF(420, 760));
    shownPanel->window.show();
    HistoryServices services;
    // The first call to stored() fills the session here, before the panel opens and loads its
    // list.
    services.core = stored().core;
    shownPanel->panel = openHistoryPanel(shownPanel->area.get(), services);
    shownPanel->state = historyPanelState(shownPanel->panel);
    // The list has to be loaded before openListed(0) can refer to an entry in it.
    testing::waitUntil([&] { return !shownPanel->state->loading(); });
    return shownPanel;
  }();
  return *p;
}

// From the tap on the session tile to the first frame that shows its lines.
void BM_OpenStoredSession(benchmark::State& state) {
  ShownPanel& p = shown();
  for (auto _ : state) {
    p.state->back();
    // The lines of the previous pass must be gone before the clock starts, or the handler below
    // could take them for the newly opened ones.
    testing::waitUntil([&] { return p.state->lines()->count() == 0; });
    QEventLoop loop;
    bool linesShown = false;
    const auto t0 = SteadyClock::now();
    // Both connections are made before openListed(), so a signal sent during that call isn't
    // missed. The first change with loaded lines sets linesShown and asks for a repaint; frames
    // swapped before that don't end the wait.
    auto view = QObject::connect(p.state, &HistoryPanelState::viewChanged, [&] {
      if (!p.state->loading() && p.state->lines()->count() > 0 && !linesShown) {
        linesShown = true;
        p.window.update();
      }
    });
    auto frame = QObject::connect(&p.window, &QQuickWindow::frameSwapped, [&] {
      if (linesShown) loop.quit();
    });
    p.state->openListed(0);
    loop.exec();
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    // The handlers refer to this pass's `loop` and `linesShown`, so they must be cut off before
    // those go out of scope.
    QObject::disconnect(view);
    QObject::disconnect(frame);
    // Manual time is in seconds. It keeps the return to the list and the wait for it to empty out
    // of the result.
    state.SetIterationTime(ms / 1000.0);
    record("open", ms);
  }
  state.counters["lines"] = double(p.state->rows().size());
}
BENCHMARK(BM_OpenStoredSession)->Unit(benchmark::kMillisecond)->UseManualTime();

// The share of the opening that the core's read of the lines takes (query, JSON, decoding).
void BM_SessionTranscriptsCall(benchmark::State& state) {
  StoredSession& s = stored();
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    benchmark::DoNotOptimize(testing::await(s.core->sessionTranscripts(s.id)).size());
    record("read", std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
}
BENCHMARK(BM_SessionTranscriptsCall)->Unit(benchmark::kMillisecond);

void BM_ExportMarkdown(benchmark::State& state) {
  StoredSession& s = stored();
  // Read once before the loop, so only the building of the Markdown is timed.
  const QList<HistoryRow> rows = testing::await(s.core->sessionTranscripts(s.id));
  SessionInfo info;
  info.id = s.id;
  info.title = QStringLiteral("季度经营分析会");
  qsizetype size = 0;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    size = history::_exportMarkdown(info, rows).size();
    record("export", std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  state.counters["chars"] = double(size);
}
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Both variables must be set before they are used: QApplication picks its platform when
  // constructed. A platform already chosen in the environment is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  if (qEnvironmentVariableIsEmpty("ORVELLE_CORE_LIB_DIR")) qputenv("ORVELLE_CORE_LIB_DIR", PARLIVO_CORE_DIR);
  // QApplication takes Qt's own options out of argv first; what remains goes to the benchmark
  // library, which rejects anything it doesn't know.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Gives 0 for a benchmark that didn't run, for example when a filter left it out.
  auto best = [](const char* name) { return g_ms.count(name) ? g_ms[name] : 0.0; };
  const double md4c = best("md4c");
  std::printf("100 KB AI answer (best of the run): md4c to HTML %.2f ms\n", md4c);
  // Without an md4c time there is nothing to divide by, so the ratios are left out. A parse of 6
  // ms against 2.5 ms for md4c prints 2.40.
  if (md4c > 0) {
    std::printf("  MarkdownView parse %.2f ms, ratio %.2f (goal <= 3.00)\n", best("parse"), best("parse") / md4c);
    std::printf("  MarkdownView blocks with rich text %.2f ms, ratio %.2f\n", best("blocks"), best("blocks") / md4c);
    std::printf("  markdownToPlain %.2f ms, ratio %.2f (goal <= 3.00)\n", best("plain"), best("plain") / md4c);
  }
  std::printf(
      "stored session of 10,000 lines: open to the first painted frame %.1f ms (goal <= 150; the core's "
      "read of the lines %.1f ms of it), _exportMarkdown %.2f ms (goal <= 20)\n",
      best("open"), best("read"), best("export"));
  // The goals are only printed: missing one doesn't change the exit code.
  return 0;
}
