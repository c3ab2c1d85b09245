// The session store: one SQLite connection behind a lock, opened on first use.
//
// Thread rules: every method takes the store's lock for its whole run, so the statements of one
// operation never interleave with another's (they are not one transaction: each commits by
// itself, except that a saved line and the search index's note of it commit together). The
// store is never closed once it is in the process-wide slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/speaker_tag.h"
#include "storage/records.h"
#include "storage/sqlite.h"

namespace orvelle::storage {

struct VoiceprintRow {
  int64_t id = 0;
  std::string name;
  std::vector<float> embedding;
  std::string groups;
};

using Chunk = std::vector<uint8_t>;

class Storage {
 public:
  struct Options {
    // Pages of log after which a commit writes the log back into the database file (about
    // 4 MB of log, a few hundred lines); the log file is cut back to that size. 0: never.
    int64_t checkpoint_pages = 1000;
  };

  // Opens `path` and brings it to the current schema (journal, migrations, de-duplication).
  // The failure's message is "open sqlite <path>" or the database's error.
  static Result<std::unique_ptr<Storage>> open(const std::string& path, Options options);
  static Result<std::unique_ptr<Storage>> open(const std::string& path) { return open(path, Options{}); }

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::string& path() const { return path_; }

  // Writes the log back into the database file and empties it (a checkpoint that truncates
  // the log), so that the database file alone holds everything. Done when a session ends and
  // when the program ends; another program reading the file at that moment can keep the log.
  Status write_back_log();

  // Sessions and lines.
  Result<int64_t> begin_session(std::string_view title);
  Status end_session(int64_t id);
  Result<std::vector<SessionInfo>> list_sessions(uint32_t limit);
  Status rename_session(int64_t id, std::string_view title);
  Status delete_session(int64_t id);
  Status clear_history();
  Status save_transcript(const TranscriptLine& line);
  Status delete_transcript(int64_t session_id, SpeakerTag tag, int32_t sentence_index);
  Result<std::vector<TranscriptLine>> session_transcripts(int64_t session_id);
  // `query` is used as a LIKE pattern between "%"s; the caller has trimmed it.
  Result<std::vector<SearchHit>> search_transcript(std::string_view query, uint32_t limit);

  // Segments.
  Result<int64_t> create_segment(int64_t session_id, std::string_view title, int64_t start_ms);
  Status close_segments(int64_t session_id, int64_t end_ms);
  Result<std::vector<SegmentInfo>> list_segments(int64_t session_id);
  Status rename_segment(int64_t id, std::string_view title);
  Status delete_segment(int64_t id);
  Status save_segment_summary(int64_t id, std::string_view summary, int64_t summarized_upto);

  // Audio outbox (channel text "self" / "others").
  Result<int64_t> enqueue_audio(std::string_view source, std::span<const uint8_t> chunk);
  Result<std::vector<std::pair<int64_t, Chunk>>> pending_audio(std::string_view source, int64_t limit);
  Status delete_audio(std::span<const int64_t> ids);
  Result<int64_t> pending_audio_count(std::string_view source);
  // Deletes the channel's rows queued before `epoch_ms` (created_at < epoch_ms); their number.
  Result<int64_t> discard_audio_before(std::string_view source, int64_t epoch_ms);

  // Voiceprints.
  Result<std::vector<VoiceprintRow>> list_voiceprints();
  Result<int64_t> insert_voiceprint(std::string_view name, std::span<const float> embedding);
  Status delete_voiceprint(int64_t id);
  Status rename_voiceprint(int64_t id, std::string_view name);
  Result<uint64_t> rename_voiceprint_named(std::string_view old_name, std::string_view new_name);
  Status set_voiceprint_groups(int64_t id, std::string_view groups);
  Result<int64_t> upsert_voiceprint(std::string_view name, std::span<const float> embedding);

 private:
  Storage(sql::Db db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}
  // From now on every commit first checks that the database file and its log are still the
  // files this connection opened: a file removed or replaced under it (a commit there would be
  // lost) refuses the commit with a message that names it.
  void watch_files();
  std::optional<std::string> lost_file() const;
  Status write_back_log_locked();
  // The line's insert or update: the new row's id, or 0 when the line was there and is updated.
  Result<int64_t> upsert_line(const TranscriptLine& line);
  // The search as one scan of every line, for patterns the index cannot narrow.
  Result<std::vector<SearchHit>> scan_search(const std::string& pattern, uint32_t limit);
  Result<int64_t> insert_voiceprint_locked(std::string_view name, std::span<const float> embedding);

  std::mutex mu_;  // guards db_ for the whole of each operation
  sql::Db db_;
  std::string path_;
  // The database file as opened (SQLite's handle and the full path), and the log file as
  // opened: its path and identity (none when the journal is not a log). Set once at opening.
  sqlite3_file* db_file_ = nullptr;
  std::string db_file_path_;
  std::string wal_path_;
  std::optional<std::pair<uint64_t, uint64_t>> wal_id_;  // device, inode
};

// The shared store: opens it on the first call (one opening at a time) and keeps it in the
// process-wide slot; nullptr when opening failed (the next call tries again).
Storage* ensure();

// The slot, read without opening: nullptr until some call has opened the store.
Storage* current();

// $XDG_DATA_HOME/Parlivo (an absolute XDG_DATA_HOME), else HOME + ".local/share/Parlivo", after
// moving a legacy "Orvelle" folder beside it there.
// None without HOME. Never creates the folder.
std::optional<std::filesystem::path> app_data_dir();

// Embedding vectors: 32-bit little-endian floats, nothing before or after.
std::vector<uint8_t> f32s_to_bytes(std::span<const float> values);
std::vector<float> bytes_to_f32s(std::span<const uint8_t> blob);

// Voiceprint de-duplication run at every opening; exposed for tests.
void dedupe_voiceprints(sql::Db& db);

}  // namespace orvelle::storage
