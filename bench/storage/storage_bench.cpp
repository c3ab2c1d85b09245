// Store throughput: line upserts per second on a file database, and search over a large
// transcript next to the sqlite3 shell running the same query on the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using orvelle::SpeakerTag;
using orvelle::storage::Storage;
using orvelle::storage::TranscriptLine;

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

fs::path temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "orvelle-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

const char* kWords[] = {"budget", "roadmap", "预算", "会议", "release", "customer", "deadline", "design", "测试", "review"};

std::string sentence(std::mt19937& rng) {
  std::string s;
  for (int w = 0; w < 8; ++w) {
    if (w) s += ' ';
    s += kWords[rng() % std::size(kWords)];
    s += std::to_string(rng() % 100);
  }
  return s;
}

void BM_SaveTranscript(benchmark::State& state) {
  const fs::path dir = temp_dir();
  auto store = Storage::open((dir / "bench.db").string());
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return;
  }
  std::mt19937 rng(1);
  const std::string text = sentence(rng);
  int32_t index = 0;
  for (auto _ : state) {
    TranscriptLine l;
    l.session_id = 1;
    l.tag = (index & 1) ? SpeakerTag::Others : SpeakerTag::SelfSpeaker;
    // Every fourth save re-saves an earlier sentence, as partial results are replaced.
    l.sentence_index = (index % 4 == 3) ? index - 2 : index;
    l.time_ms = index * 700;
    l.original = text;
    l.speaker_name = "Ann";
    auto s = (*store)->save_transcript(l);
    if (!s) state.SkipWithError(s.error().message().c_str());
    ++index;
  }
  state.SetItemsProcessed(state.iterations());
  store->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveTranscript)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A database with `lines` transcript lines over 1,000-line sessions, built in one transaction.
struct SearchFixture {
  fs::path dir;
  fs::path db;
  std::unique_ptr<Storage> store;

  explicit SearchFixture(int lines) : dir(temp_dir()), db(dir / "search.db") {
    auto s = Storage::open(db.string());
    if (!s) std::abort();
    store = std::move(*s);
    sqlite3* raw = nullptr;
    sqlite3_open(db.c_str(), &raw);
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* sess = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO sessions(title, started_at) VALUES (?1, ?2)", -1, &sess, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO transcript(session_id, source, sentence_index, time_ms, original, translation, "
                       "speaker_name, created_at) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, 0)",
                       -1, &ins, nullptr);
    std::mt19937 rng(7);
    for (int i = 0; i < lines; ++i) {
      const int session = i / 1000 + 1;
      if (i % 1000 == 0) {
        sqlite3_bind_text(sess, 1, ("session " + std::to_string(session)).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(sess, 2, 1'700'000'000'000LL + session);
        sqlite3_step(sess);
        sqlite3_reset(sess);
      }
      const std::string text = sentence(rng);
      sqlite3_bind_int64(ins, 1, session);
      sqlite3_bind_text(ins, 2, (i & 1) ? "others" : "self", -1, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 3, i % 1000);
      sqlite3_bind_int64(ins, 4, (i % 1000) * 1500);
      sqlite3_bind_text(ins, 5, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 6, "Ann", -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(sess);
    sqlite3_finalize(ins);
    sqlite3_exec(raw, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  ~SearchFixture() {
    store.reset();
    fs::remove_all(dir);
  }
};

constexpr const char* kQuery = "deadline42 测试7";
constexpr uint32_t kLimit = 200;

// The statement the store runs, with the pattern spelled out for the shell.
std::string shell_sql() {
  return "SELECT t.session_id, s.title, s.started_at, t.source, t.speaker_name, t.time_ms, t.original"
         " FROM transcript t JOIN sessions s ON s.id = t.session_id"
         " WHERE (t.original LIKE '%" +
         std::string(kQuery) +
         "%' OR t.translation LIKE '%" + std::string(kQuery) +
         "%') AND t.original NOT LIKE '[AI] %' AND t.original NOT LIKE '[提问] %'"
         " ORDER BY t.session_id DESC, t.time_ms ASC LIMIT " +
         std::to_string(kLimit) + ";";
}

// Seconds the sqlite3 shell reports for the query ("Run Time: real …"), or a negative value.
double shell_seconds(const fs::path& db) {
  const fs::path script = db.parent_path() / "query.sql";
  if (std::FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs((".timer on\n" + shell_sql() + "\n").c_str(), f);
    std::fclose(f);
  }
  const std::string cmd = "sqlite3 '" + db.string() + "' < '" + script.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), &::pclose);
  if (!p) return -1;
  char line[4096];
  double real = -1;
  while (std::fgets(line, sizeof line, p.get())) {
    double r, u, s;
    if (std::sscanf(line, "Run Time: real %lf user %lf sys %lf", &r, &u, &s) == 3) real = r;
  }
  return real;
}

void BM_SearchTranscript(benchmark::State& state) {
  const int lines = smoke() ? 20'000 : 1'000'000;
  static std::unique_ptr<SearchFixture> fixture;
  if (!fixture) fixture = std::make_unique<SearchFixture>(lines);
  size_t hits = 0;
  double ours_best = -1;  // best of the runs, as for the shell: the machine may be busy
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = fixture->store->search_transcript(kQuery, kLimit);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (ours_best < 0 || took < ours_best) ours_best = took;
    if (!r) state.SkipWithError(r.error().message().c_str());
    hits = r ? r->size() : 0;
    benchmark::DoNotOptimize(hits);
  }
  const double ours = ours_best;
  double shell_best = -1;
  for (int i = 0; i < 3; ++i) {
    const double s = shell_seconds(fixture->db);
    if (s > 0 && (shell_best < 0 || s < shell_best)) shell_best = s;
  }
  state.counters["lines"] = lines;
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["shell_ms"] = shell_best * 1000;
  state.counters["ours_ms"] = ours * 1000;
  if (shell_best > 0) state.counters["ratio_ours_over_shell"] = ours / shell_best;
}
BENCHMARK(BM_SearchTranscript)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(smoke() ? 0.01 : 5.0);

}  // namespace

BENCHMARK_MAIN();
