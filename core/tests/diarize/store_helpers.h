// Helpers for tests that write voiceprints: raw SQL on the store's file (to make writes fail),
// the stored rows, and a running diarizer that shows each roster reload.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diarize/logmel_embedder.h"
#include "diarize/service.h"
#include "stderr_capture.h"
#include "storage/storage.h"
#include "thread_fixtures.h"

namespace orvelle::test {

// Runs `sql` on the database file through a connection of its own.
inline void exec_sql(const std::string& sql) {
  ASSERT_NE(storage::current(), nullptr);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(storage::current()->path().c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Every insert and update of a voiceprint fails with "disk full" (or only for one name).
inline void fail_voiceprint_writes(const std::string& only_name = "") {
  const std::string when = only_name.empty() ? "" : " WHEN NEW.name = '" + only_name + "'";
  exec_sql("CREATE TRIGGER no_insert BEFORE INSERT ON voiceprint" + when +
           " BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
           "CREATE TRIGGER no_update BEFORE UPDATE ON voiceprint" + when +
           " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
}

inline std::vector<storage::VoiceprintRow> stored_voiceprints() {
  if (storage::current() == nullptr) return {};
  auto rows = storage::current()->list_voiceprints();
  EXPECT_TRUE(rows);
  return rows ? *rows : std::vector<storage::VoiceprintRow>{};
}

// A diarizer on the system-audio channel whose roster reloads show on standard error.
class ReloadWatch {
 public:
  ReloadWatch() {
    diarize::ThreadDeps deps;
    deps.make_embedder = [] { return std::make_unique<diarize::LogMelEmbedder>(); };
    deps.offline_diarize = diarize::fixtures::no_offline_engine();
    EXPECT_TRUE(diarize::start(SpeakerTag::Others, [](const diarize::DiarEvent&) {}, deps));
    sync();
  }
  ~ReloadWatch() { diarize::stop(SpeakerTag::Others); }
  // Reloads handled so far (a request answered after them makes sure they were).
  int reloads() {
    sync();
    const std::string text = err_.text();
    int n = 0;
    for (size_t at = text.find("[voiceprint] roster reloaded ("); at != std::string::npos;
         at = text.find("[voiceprint] roster reloaded (", at + 1)) {
      ++n;
    }
    return n;
  }
  std::string log() const { return err_.text(); }

 private:
  static void sync() { diarize::take_merges(SpeakerTag::Others); }
  StderrCapture err_;
};

}  // namespace orvelle::test
