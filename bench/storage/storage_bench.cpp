// Store throughput: line saves per second against the plain upsert of a store without a search
// index, and history search over a large transcript against the plain LIKE scan (the same
// statement in this process, and the sqlite3 shell on the same file), with the hit lists
// compared row for row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using orvelle::SpeakerTag;
using orvelle::bench::Corpus;
using orvelle::storage::Storage;
using orvelle::storage::TranscriptLine;
using Clock = std::chrono::steady_clock;

// Times Storage against plain SQLite on the same data, for saving lines and for searching them.
// The save benchmark runs blocks of both in turn on two databases. The search benchmarks share one
// large fixture, built on first use; each times the indexed search, then the LIKE scan in this
// process and in the sqlite3 shell, and stores its result in a global list. After the runs, main
// prints that list and destroys the fixture, in that order, since the summary reads the fixture's
// sizes. Setting ORVELLE_BENCH_SMOKE, even to an empty value, selects short runs.
bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

fs::path temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "orvelle-bench-XXXXXX").string();
  // The six X characters are overwritten in place with the unique suffix, which is why tmpl can be
  // returned as the path.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The vector is taken by value, so sorting leaves the caller's order alone. An even count averages
// the middle two: 1, 3, 5, 9 gives 4. An empty list gives -1, which cannot be mistaken for a time.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The caller owns the connection and must close it.
sqlite3* open_raw(const fs::path& db) {
  sqlite3* raw = nullptr;
  sqlite3_open(db.c_str(), &raw);
  // The store's own connection settings, so that the scan reads the file as fast as ours does.
  sqlite3_exec(raw,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=1000;"
               " PRAGMA journal_size_limit=4096000;"
               " PRAGMA mmap_size=1073741824;",
               nullptr, nullptr, nullptr);
  return raw;
}

// The save statement of a store without a search index: one upsert, committing by itself.
constexpr const char* kPlainUpsert =
    "INSERT INTO transcript(session_id, source, sentence_index, time_ms, original, translation,"
    " speaker_id, speaker_name, local_label, created_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
    " ON CONFLICT(session_id, source, sentence_index) DO UPDATE SET"
    " time_ms = excluded.time_ms, original = excluded.original, translation = excluded.translation,"
    " speaker_id = COALESCE(excluded.speaker_id, transcript.speaker_id),"
    " speaker_name = COALESCE(excluded.speaker_name, transcript.speaker_name),"
    " local_label = COALESCE(excluded.local_label, transcript.local_label)";

// Saves in alternating blocks, ours then the plain upsert, so both see the same machine load.
void BM_SaveTranscript(benchmark::State& state) {
  const fs::path dir = temp_dir();
  auto store = Storage::open((dir / "ours.db").string());
  auto plain_store = Storage::open((dir / "plain.db").string());
  if (!store || !plain_store) {
    state.SkipWithError("open failed");
    return;
  }
  // The arrow reaches the pointer inside the result, so this destroys the Storage and not the
  // result around it. The tables it created stay in the file for the raw connection.
  plain_store->reset();
  sqlite3* plain = open_raw(dir / "plain.db");
  // Without the index, nothing marks changed lines either.
  sqlite3_exec(plain, "DROP TRIGGER transcript_search_inserted; DROP TRIGGER transcript_search_updated;", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* up = nullptr;
  sqlite3_prepare_v2(plain, kPlainUpsert, -1, &up, nullptr);

  Corpus corpus(1);
  std::vector<std::pair<std::string, std::string>> texts;
  for (int i = 0; i < 4096; ++i) texts.emplace_back(corpus.original(), corpus.translation());
  // Three in four saves add a line: a block adds 6,144, three index batches of ours.
  constexpr int kBlock = 8192;
  // Each side has its own counter, so both go through the same sequence of lines whichever runs
  // first in a block.
  int32_t ours_index = 0, plain_index = 0;
  double ours_ms = 0, plain_ms = 0;
  std::vector<double> block_ratios;  // neighbouring blocks see the same load: their ratio is steadier
  int64_t saved = 0;
  auto line_at = [&](int32_t index) {
    TranscriptLine l;
    l.session_id = 1;
    l.tag = (index & 1) ? SpeakerTag::Others : SpeakerTag::SelfSpeaker;
    // Every fourth save re-saves an earlier sentence, as partial results are replaced.
    l.sentence_index = (index % 4 == 3) ? index - 2 : index;
    l.time_ms = index * 700;
    // The texts repeat every 4,096 indexes. A sentence saved again gets the text of the later
    // index, so its content really changes.
    l.original = texts[index % texts.size()].first;
    l.translation = texts[index % texts.size()].second;
    l.speaker_name = "Ann";
    return l;
  };
  auto ours_run = [&] {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
      auto s = (*store)->save_transcript(line_at(ours_index++));
      if (!s) state.SkipWithError(s.error().message().c_str());
    }
    return ms_since(t0);
  };
  auto plain_run = [&] {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
      // The line is built inside the timed loop, as in ours_run, so both sides carry that cost.
      const TranscriptLine l = line_at(plain_index++);
      sqlite3_bind_int64(up, 1, l.session_id);
      sqlite3_bind_text(up, 2, l.tag == SpeakerTag::SelfSpeaker ? "self" : "others", -1, SQLITE_STATIC);
      sqlite3_bind_int64(up, 3, l.sentence_index);
      sqlite3_bind_int64(up, 4, l.time_ms);
      sqlite3_bind_text(up, 5, l.original.data(), static_cast<int>(l.original.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(up, 6, l.translation.data(), static_cast<int>(l.translation.size()), SQLITE_TRANSIENT);
      // With a null here the upsert's COALESCE keeps whatever speaker_id the row already has.
      sqlite3_bind_null(up, 7);
      sqlite3_bind_text(up, 8, "Ann", -1, SQLITE_STATIC);
      sqlite3_bind_null(up, 9);
      sqlite3_bind_int64(up, 10, 1'700'000'000'000LL);
      // The upsert returns no rows, so anything but SQLITE_DONE is a failure.
      if (sqlite3_step(up) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(plain));
      // A statement must be reset before values can be bound to it again.
      sqlite3_reset(up);
    }
    return ms_since(t0);
  };
  bool ours_first = true;
  for (auto _ : state) {
    // The order alternates, so a drift in the machine's load falls on both alike.
    double ours_block, plain_block;
    if (ours_first) {
      ours_block = ours_run();
      plain_block = plain_run();
    } else {
      plain_block = plain_run();
      ours_block = ours_run();
    }
    ours_first = !ours_first;
    plain_ms += plain_block;
    ours_ms += ours_block;
    // Above 1 means ours was faster: 100 ms for the plain block and 200 ms for ours give 0.5.
    block_ratios.push_back(plain_block / ours_block);
    saved += kBlock;
    // Only our block is reported to the library, in seconds. The minimum time of the benchmark
    // therefore counts our saves alone, and the real run takes longer by the plain blocks.
    state.SetIterationTime(ours_block / 1000);
  }
  state.SetItemsProcessed(saved);
  state.counters["ours_lines_per_s"] = saved / (ours_ms / 1000);
  state.counters["plain_lines_per_s"] = saved / (plain_ms / 1000);
  // This is a ratio of speeds, so the times stand the other way round: when ours takes twice as
  // long, its rate is 0.5 of the plain one.
  state.counters["ratio_ours_over_plain"] = plain_ms / ours_ms;
  state.counters["median_block_ratio"] = median(block_ratios);
  sqlite3_finalize(up);
  sqlite3_close(plain);
  // The store is closed before its directory is deleted.
  store->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveTranscript)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(smoke() ? 0.01 : 10.0);

// A store of `lines` lines over 1,000-line sessions, written by an older program (no index),
// then opened: the schema migration builds the index.
struct SearchFixture {
  fs::path dir;
  fs::path db;
  std::unique_ptr<Storage> store;
  sqlite3* raw = nullptr;  // the reference's own connection
  double build_ms = 0;
  double index_mb = 0, transcript_mb = 0;

  // The order of steps matters: a first open creates the tables, the raw connection fills them,
  // and the second open is the one that is timed as the index build.
  explicit SearchFixture(int lines) : dir(temp_dir()), db(dir / "search.db") {
    if (!Storage::open(db.string())) std::abort();
    raw = open_raw(db);
    // One transaction covers the whole load; without it every inserted line would commit by
    // itself.
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* sess = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO sessions(title, started_at) VALUES (?1, ?2)", -1, &sess, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO transcript(session_id, source, sentence_index, time_ms, original, translation, "
                       "speaker_name, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)",
                       -1, &ins, nullptr);
    Corpus corpus(7);
    for (int i = 0; i < lines; ++i) {
      const int session = i / 1000 + 1;
      if (i % 1000 == 0) {
        // The title is a temporary string that dies with this statement, so SQLite has to take a
        // copy.
        sqlite3_bind_text(sess, 1, ("session " + std::to_string(session)).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(sess, 2, 1'700'000'000'000LL + session);
        sqlite3_step(sess);
        sqlite3_reset(sess);
      }
      const std::string text = corpus.original(), translation = corpus.translation();
      sqlite3_bind_int64(ins, 1, session);
      sqlite3_bind_text(ins, 2, (i & 1) ? "others" : "self", -1, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 3, i % 1000);
      sqlite3_bind_int64(ins, 4, (i % 1000) / 2 * 1500);  // both channels' lines share times
      sqlite3_bind_text(ins, 5, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 6, translation.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 7, "Ann", -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(sess);
    sqlite3_finalize(ins);
    // The commit has to come first, because a checkpoint cannot run inside an open transaction.
    // The truncating checkpoint then moves the load into the database file and empties the log, so
    // the timed open does not start with a huge one.
    sqlite3_exec(raw, "COMMIT; PRAGMA user_version=4; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);

    const auto t0 = Clock::now();
    auto s = Storage::open(db.string());
    build_ms = ms_since(t0);
    if (!s) std::abort();
    store = std::move(*s);
    // The pages written while the index was built are moved out of the log too, so later reads
    // find them in the database file.
    sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    index_mb = size_mb("name LIKE 'transcript_search%'");
    // sqlite_autoindex_transcript_1 is the index SQLite itself makes for a uniqueness constraint
    // on the table, so it counts as part of the plain transcript's size.
    transcript_mb = size_mb("name = 'transcript' OR name = 'sqlite_autoindex_transcript_1'");
  }
  // Both connections are closed before the directory with their files is removed.
  ~SearchFixture() {
    sqlite3_close(raw);
    store.reset();
    fs::remove_all(dir);
  }

  // Returns decimal megabytes, or -1 when dbstat cannot be queried. The condition is pasted into
  // the SQL as it stands, so it must be a valid WHERE expression.
  double size_mb(const std::string& where) const {
    sqlite3_stmt* st = nullptr;
    double mb = -1;
    if (sqlite3_prepare_v2(raw, ("SELECT SUM(pgsize) FROM dbstat WHERE " + where).c_str(), -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      mb = sqlite3_column_double(st, 0) / 1e6;
    sqlite3_finalize(st);
    return mb;
  }
};

// The indexed search, the scan and the shell all use this one limit; with different limits the hit
// lists could not be equal.
constexpr uint32_t kLimit = 200;

// The search as one LIKE scan, the statement the store ran before it had an index.
constexpr const char* kScan =
    "SELECT t.session_id, s.title, s.started_at, t.source, t.speaker_name, t.time_ms, t.original"
    " FROM transcript t JOIN sessions s ON s.id = t.session_id"
    " WHERE (t.original LIKE ?1 OR t.translation LIKE ?1)"
    " AND t.original NOT LIKE '[AI] %' AND t.original NOT LIKE '[提问] %'"
    " ORDER BY t.session_id DESC, t.time_ms ASC LIMIT ?2";

// Preparing the statement is part of the call, so the caller's timing includes it. A % or _ in the
// query would act as a LIKE wildcard.
std::vector<std::string> scan_rows(sqlite3* raw, const std::string& query) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, kScan, -1, &st, nullptr);
  const std::string pattern = "%" + query + "%";
  sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, kLimit);
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < 7; ++c) {
      const auto* t = sqlite3_column_text(st, c);
      // SQLite converts the number columns to text here. A null becomes the word NULL, matching
      // what our_rows writes for a missing speaker name.
      row += t ? reinterpret_cast<const char*>(t) : "NULL";
      row += '|';
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  return out;
}

// Must give the same text as scan_rows: the seven columns of kScan in their order, each followed
// by a bar, the last one included. A column added to one side only would make every comparison
// with hits fail.
std::vector<std::string> our_rows(const std::vector<orvelle::storage::SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits)
    out.push_back(std::to_string(h.session_id) + "|" + h.title + "|" + std::to_string(h.started_at) + "|" +
                  (h.source == SpeakerTag::SelfSpeaker ? "self" : "others") + "|" + h.speaker_name.value_or("NULL") +
                  "|" + std::to_string(h.time_ms) + "|" + h.original + "|");
  return out;
}

// Seconds the sqlite3 shell reports for the scan ("Run Time: real …"), or a negative value.
double shell_seconds(const fs::path& db, const std::string& query) {
  const fs::path script = db.parent_path() / "query.sql";
  std::string sql = kScan;
  const std::string pattern = "'%" + query + "%'";
  // The shell gets a script without bound values, so the pattern replaces each ?1, which occurs
  // twice. The loop ends only because the pattern does not itself contain ?1. A single quote in
  // the query would end the SQL string early.
  for (size_t p; (p = sql.find("?1")) != std::string::npos;) sql.replace(p, 2, pattern);
  sql.replace(sql.find("?2"), 2, std::to_string(kLimit));
  if (std::FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs((".timer on\n" + sql + ";\n").c_str(), f);
    std::fclose(f);
  }
  const std::string cmd = "sqlite3 '" + db.string() + "' < '" + script.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), &::pclose);
  if (!p) return -1;
  char line[8192];
  double real = -1;
  // Result rows come through the same pipe and are skipped, as only the timer line yields three
  // numbers. If the shell cannot be run, no such line appears and the result stays -1.
  while (std::fgets(line, sizeof line, p.get())) {
    double r, u, s;
    if (std::sscanf(line, "Run Time: real %lf user %lf sys %lf", &r, &u, &s) == 3) real = r;
  }
  return real;
}

// The name becomes the end of the benchmark's name and the row label in the summary; the text is
// what is searched for.
struct Query {
  const char* name;
  std::string text;
};
// Names from the rare end of the list, a common word of six characters, and so on.
const std::vector<Query>& queries() {
  static const std::vector<Query> q = {
      {"1_char", "签"},
      {"2_chars", orvelle::bench::name_of_length(2, 2000)},
      {"3_chars", orvelle::bench::name_of_length(3, 1000)},
      {"6_chars", "季度销售目标"},
      {"4_letter_word", "plan"},
      {"phrase", "next week"},
      {"no_match", "量子纠缠"},
      {"over_200_hits", "会议"},
  };
  return q;
}

// ours_ms and scan_ms are medians, while shell_ms is the faster of two runs, or -1 if neither gave
// a time. hits stops at kLimit, so only matching shows how common the text is.
struct Measured {
  std::string name, text;
  double ours_ms, scan_ms, shell_ms;
  size_t hits;
  bool identical;
  int64_t matching;  // lines that match, without the limit
};

int64_t matching(sqlite3* raw, const std::string& query) {
  std::string sql = kScan;
  // Cutting the scan at its ORDER BY also drops the LIMIT and with it ?2, so the count covers all
  // matches and only ?1 is left to bind.
  sql = "SELECT COUNT(*) FROM (" + sql.substr(0, sql.find(" ORDER BY")) + ")";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr);
  const std::string pattern = "%" + query + "%";
  sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
  const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}
std::vector<Measured> g_measured;
std::unique_ptr<SearchFixture> g_fixture;

// Built on the first call, so a run that selects only the save benchmark does not pay for a
// million lines.
SearchFixture& fixture() {
  if (!g_fixture) g_fixture = std::make_unique<SearchFixture>(smoke() ? 20'000 : 1'000'000);
  return *g_fixture;
}

void BM_Search(benchmark::State& state, Query q) {
  SearchFixture& f = fixture();
  std::vector<double> ours;
  std::vector<orvelle::storage::SearchHit> hits;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = f.store->search_transcript(q.text, kLimit);
    ours.push_back(ms_since(t0));
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    // Each pass replaces the hits, so the last pass is the one compared with the scan.
    hits = std::move(*r);
  }
  std::vector<double> scans;
  std::vector<std::string> want;
  // The reference scans run after the library's loop, so they do not enter its own timing; want
  // keeps the rows of the last one.
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    want = scan_rows(f.raw, q.text);
    scans.push_back(ms_since(t0));
  }
  double shell = -1;
  for (int i = 0; i < 2; ++i) {
    const double s = shell_seconds(f.db, q.text);
    // Seconds become milliseconds and the smaller run wins: 0.412 and then 0.398 leave 398. A
    // reported time of zero is ignored like a failure.
    if (s > 0 && (shell < 0 || s * 1000 < shell)) shell = s * 1000;
  }
  // The comparison needs the same rows in the same order and number.
  Measured m{q.name, q.text,      median(ours),           median(scans),
             shell,  hits.size(), our_rows(hits) == want, matching(f.raw, q.text)};
  // The library may run a benchmark more than once while it sizes the run: the last one counts.
  std::erase_if(g_measured, [&](const Measured& e) { return e.name == m.name; });
  g_measured.push_back(m);
  state.counters["ours_ms"] = m.ours_ms;
  state.counters["scan_ms"] = m.scan_ms;
  state.counters["shell_ms"] = m.shell_ms;
  state.counters["ratio_ours_over_scan"] = m.ours_ms / m.scan_ms;
  state.counters["hits"] = static_cast<double>(m.hits);
  state.counters["identical"] = m.identical ? 1 : 0;
  state.counters["matching"] = static_cast<double>(m.matching);
}

void print_summary() {
  // Returning here also keeps fixture() from building the large store just to print its sizes.
  if (g_measured.empty()) return;
  const SearchFixture& f = fixture();
  std::printf(
      "\nsearch over %s lines (index built by the migration in %.0f ms; index %.1f MB beside %.1f MB of "
      "transcript)\n",
      smoke() ? "20,000" : "1,000,000", f.build_ms, f.index_mb, f.transcript_mb);
  std::printf("%-15s %10s %10s %10s %8s %6s %9s %10s\n", "query", "ours_ms", "scan_ms", "shell_ms", "ratio", "hits",
              "matching", "identical");
  std::vector<double> ours, scans;
  bool all = true;
  for (const auto& m : g_measured) {
    std::printf("%-15s %10.2f %10.2f %10.2f %8.3f %6zu %9lld %10s  \"%s\"\n", m.name.c_str(), m.ours_ms, m.scan_ms,
                m.shell_ms, m.ours_ms / m.scan_ms, m.hits, static_cast<long long>(m.matching),
                m.identical ? "yes" : "NO", m.text.c_str());
    ours.push_back(m.ours_ms);
    scans.push_back(m.scan_ms);
    all = all && m.identical;
  }
  // The last ratio divides the two medians; it is not the median of the ratios above it.
  std::printf("%-15s %10.2f %10.2f %10s %8.3f %6s %9s %10s\n\n", "median", median(ours), median(scans), "",
              median(ours) / median(scans), "", "", all ? "all" : "NOT ALL");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the arguments it knows, so whatever is left is an unknown
  // option and ends the program before anything is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Query& q : queries())
    benchmark::RegisterBenchmark((std::string("BM_Search/") + q.name).c_str(), BM_Search, q)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(smoke() ? 0.01 : 1.0);
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  // Destroying the fixture here closes its connections and deletes its directory while main is
  // still running, instead of leaving that to the destruction of globals.
  g_fixture.reset();
  benchmark::Shutdown();
  return 0;
}
