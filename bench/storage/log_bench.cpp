// The store's write-ahead log: bytes of log written per saved line of 40 characters, by table,
// against the plain upsert of a store without a search index, and the largest log file through
// a 10,000-line meeting.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

// Measures how many bytes of SQLite write-ahead log a saved line costs, by counting the frames
// that a run of saves appends to the -wal file and mapping each frame's page to its table or
// index. The first benchmark sends the same texts through Storage and through a plain upsert on a
// second database, with checkpoints off, since a checkpoint lets SQLite reuse the log from its
// start and the count would fall short. The log is read while a connection is open, because
// closing the last one normally deletes it. The second benchmark tracks the file's peak size
// instead.
fs::path temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "orvelle-log-bench-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and tmpl then
  // holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// A meeting line cut to 40 characters.
std::string line_of_40(Corpus& corpus) {
  std::string s;
  while (true) {
    s += corpus.original();
    size_t chars = 0, i = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted. The
    // loop stops at the first byte of the 41st character, with chars at 41 and i at the cut. A
    // text of exactly 40 characters ends with chars at 40 and gets another sentence appended.
    for (; i < s.size(); ++i)
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == 40) break;
    if (chars > 40) return s.substr(0, i);
  }
}

// The log stores these integers big-endian: the bytes 00 00 10 00 give 4096. Four bytes must be
// readable at p.
uint32_t be32(const unsigned char* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | p[2] << 8 | p[3]; }

// The page number of every frame in the log file, in order.
std::vector<uint32_t> log_frames(const fs::path& wal) {
  std::ifstream in(wal, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> pages;
  // The log starts with a 32-byte header. A missing or empty file also ends here, so measure can
  // take its starting count before a log exists.
  if (bytes.size() < 32) return pages;
  const uint32_t page_size = be32(&bytes[8]);
  // A frame is a 24-byte header, which begins with the page number, and then one page. With
  // 4096-byte pages frames start at 32, 4152 and 8272; one cut short by the end of the file is not
  // counted.
  for (size_t at = 32; at + 24 + page_size <= bytes.size(); at += 24 + page_size) pages.push_back(be32(&bytes[at]));
  return pages;
}

// Which table or index each page of the database belongs to, as the file reads now.
std::map<uint32_t, std::string> page_owners(const fs::path& db) {
  sqlite3* raw = nullptr;
  std::map<uint32_t, std::string> out;
  sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  // dbstat exists only where SQLite was built with it. If the prepare fails the map stays empty,
  // and measure then books all pages except page 1 as "free".
  if (sqlite3_prepare_v2(raw, "SELECT pageno, name FROM dbstat", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      out[static_cast<uint32_t>(sqlite3_column_int64(st, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return out;
}

// measure adds each frame to both fields, so the entries of by_table sum to bytes_per_line.
struct LogShare {
  double bytes_per_line = 0;
  std::map<std::string, double> by_table;  // bytes per line
};

// The log written by `save` for `lines` lines, counted from the frames the file held before.
template <class Save>
LogShare measure(const fs::path& db, int lines, Save&& save) {
  const fs::path wal = db.string() + "-wal";
  const size_t before = log_frames(wal).size();
  for (int i = 0; i < lines; ++i) save(i);
  const std::vector<uint32_t> frames = log_frames(wal);
  // Owners are read once, after the saves: a page that changed hands during the run counts in full
  // for its last owner.
  const auto owners = page_owners(db);
  uint32_t page_size = 4096;
  {
    std::ifstream in(wal, std::ios::binary);
    unsigned char head[12] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    page_size = be32(head + 8);
  }
  LogShare share;
  for (size_t i = before; i < frames.size(); ++i) {
    auto it = owners.find(frames[i]);
    // Page 1 carries the database header as well as the root of the schema table, so it gets its
    // own label before the lookup.
    const std::string owner = frames[i] == 1 ? "file header" : it == owners.end() ? "free" : it->second;
    // The cost is spread over lines, not saves: with 4096-byte pages and 500 lines, each frame
    // adds 4120 / 500 = 8.24 bytes. A line saved twice therefore raises the figure per line.
    share.by_table[owner] += (24.0 + page_size) / lines;
    share.bytes_per_line += (24.0 + page_size) / lines;
  }
  return share;
}

constexpr const char* kPlainUpsert =
    "INSERT INTO transcript(session_id, source, sentence_index, time_ms, original, translation,"
    " speaker_id, speaker_name, local_label, created_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, '', NULL, NULL, NULL, 1700000000000)"
    " ON CONFLICT(session_id, source, sentence_index) DO UPDATE SET"
    " time_ms = excluded.time_ms, original = excluded.original, translation = excluded.translation";

// A meeting of `lines` lines (range 0), each fourth saved again with its speaker when range 1 is
// set, as labels arrive; the log is not written back, so that every frame written is counted.
void BM_LogPerLine(benchmark::State& state) {
  const int kLines = static_cast<int>(state.range(0));
  const bool relabel = state.range(1) != 0;
  LogShare ours, plain;
  for (auto _ : state) {
    const fs::path dir = temp_dir();
    Corpus corpus(3);
    std::vector<std::string> texts;
    // The texts are made before either store is measured, so both save the same ones.
    for (int i = 0; i < kLines; ++i) texts.push_back(line_of_40(corpus));
    {
      Storage::Options keep_log;
      keep_log.checkpoint_pages = 0;
      auto store = Storage::open((dir / "ours.db").string(), keep_log);
      if (!store || !(*store)->begin_session("meeting")) {
        state.SkipWithError("open failed");
        return;
      }
      ours = measure(dir / "ours.db", kLines, [&](int i) {
        TranscriptLine l;
        l.session_id = 1;
        l.tag = i % 2 ? SpeakerTag::Others : SpeakerTag::SelfSpeaker;
        l.sentence_index = i;
        l.time_ms = i * 1500;
        l.original = texts[i];
        (void)(*store)->save_transcript(l);
        if (relabel && i % 4 == 3) {
          l.speaker_name = "张总";
          (void)(*store)->save_transcript(l);
        }
      });
    }
    {
      // A store without the index: its tables, its one connection, one upsert per line.
      (void)Storage::open((dir / "plain.db").string());
      // The Storage that created the tables was a temporary, destroyed at the end of its
      // statement, so it no longer holds the file.
      sqlite3* raw = nullptr;
      sqlite3_open((dir / "plain.db").c_str(), &raw);
      // These statements run before measure takes its starting count, which keeps their frames out
      // of the result. The automatic checkpoint setting belongs to a connection, not to the file,
      // so it has to be set here.
      sqlite3_exec(
          raw,
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;"
          " DROP TRIGGER IF EXISTS transcript_search_inserted; DROP TRIGGER IF EXISTS transcript_search_updated;"
          " DROP TABLE IF EXISTS transcript_search_gram; DROP TABLE IF EXISTS transcript_search_batch;"
          " DROP TABLE IF EXISTS transcript_search_stale;"
          " INSERT INTO sessions(title, started_at) VALUES ('meeting', 0);",
          nullptr, nullptr, nullptr);
      sqlite3_stmt* up = nullptr;
      sqlite3_prepare_v2(raw, kPlainUpsert, -1, &up, nullptr);
      plain = measure(dir / "plain.db", kLines, [&](int i) {
        sqlite3_bind_int64(up, 1, 1);
        sqlite3_bind_text(up, 2, i % 2 ? "others" : "self", -1, SQLITE_STATIC);
        sqlite3_bind_int64(up, 3, i);
        sqlite3_bind_int64(up, 4, i * 1500);
        sqlite3_bind_text(up, 5, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
        // No transaction is open, so each step commits by itself and its frames reach the log at
        // once.
        sqlite3_step(up);
        sqlite3_reset(up);
        if (relabel && i % 4 == 3) {
          sqlite3_bind_int64(up, 1, 1);
          sqlite3_bind_text(up, 2, i % 2 ? "others" : "self", -1, SQLITE_STATIC);
          sqlite3_bind_int64(up, 3, i);
          sqlite3_bind_int64(up, 4, i * 1500);
          sqlite3_bind_text(up, 5, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
          sqlite3_step(up);
          sqlite3_reset(up);
        }
      });
      sqlite3_finalize(up);
      sqlite3_close(raw);
    }
    fs::remove_all(dir);
  }
  // Only names that begin with transcript_search count towards the index share.
  double index = 0;
  for (const auto& [table, bytes] : ours.by_table)
    if (table.rfind("transcript_search", 0) == 0) index += bytes;
  state.counters["log_bytes_per_line"] = ours.bytes_per_line;
  state.counters["plain_log_bytes_per_line"] = plain.bytes_per_line;
  state.counters["index_share"] = ours.bytes_per_line > 0 ? index / ours.bytes_per_line : 0;
  std::printf("\nlog per 40-character line (%d lines%s): ours %.0f bytes, plain upsert %.0f bytes; ours by table:",
              kLines, relabel ? ", a fourth saved again" : "", ours.bytes_per_line, plain.bytes_per_line);
  for (const auto& [table, bytes] : ours.by_table) std::printf(" %s %.0f", table.c_str(), bytes);
  std::printf("\n");
}
BENCHMARK(BM_LogPerLine)->Args({500, 0})->Args({6144, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

// The largest the log file grows through a meeting of 10,000 lines, with the store's defaults.
void BM_LogFileThroughAMeeting(benchmark::State& state) {
  constexpr int kLines = 10'000;
  uintmax_t largest = 0;
  for (auto _ : state) {
    const fs::path dir = temp_dir();
    const fs::path wal = dir / "meeting.db-wal";
    Corpus corpus(4);
    {
      auto store = Storage::open((dir / "meeting.db").string());
      if (!store || !(*store)->begin_session("meeting")) {
        state.SkipWithError("open failed");
        return;
      }
      for (int i = 0; i < kLines; ++i) {
        TranscriptLine l;
        l.session_id = 1;
        l.sentence_index = i;
        l.original = line_of_40(corpus);
        (void)(*store)->save_transcript(l);
        std::error_code ec;
        // With an error code, file_size returns the largest uintmax_t on failure. That value is
        // taken as 0, or a log that does not exist would win the maximum.
        largest = std::max(largest, fs::file_size(wal, ec) == static_cast<uintmax_t>(-1) ? 0 : fs::file_size(wal, ec));
      }
    }
    fs::remove_all(dir);
  }
  state.counters["largest_log_mb"] = static_cast<double>(largest) / 1e6;
}
BENCHMARK(BM_LogFileThroughAMeeting)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
