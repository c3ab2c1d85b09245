// The diarizer through the C bridge on captured system audio: a private PulseAudio daemon plays
// synthetic voices into the default sink, the core captures its monitor, and the diarizer's
// segments come back with live-cluster ids for an unknown voice and the roster id and name of a
// voice enrolled through the store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "helpers/pulse_server.h"
#include "support/abi_client.h"
#include "support/temp_home.h"
#include "voices.h"

namespace orvelle::test {
namespace {

std::vector<json> segments_of(const std::vector<json>& events, const std::string& prefix) {
  std::vector<json> out;
  for (const auto& e : events)
    if (e.value("speakerId", "").rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

// Writes a voiceprint into the store's file, as another writer of the store would.
int64_t store_voiceprint(const std::filesystem::path& db, const std::string& name, const std::vector<float>& v) {
  sqlite3* c = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  sqlite3_busy_timeout(c, 5000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c, "INSERT INTO voiceprint(name, dim, embedding, created_at) VALUES (?1, ?2, ?3, 0)", -1, &st,
                     nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, static_cast<int64_t>(v.size()));
  sqlite3_bind_blob(st, 3, v.data(), static_cast<int>(v.size() * sizeof(float)), SQLITE_TRANSIENT);  // little-endian host
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(c);
  sqlite3_finalize(st);
  const int64_t id = sqlite3_last_insert_rowid(c);
  sqlite3_close(c);
  return id;
}

std::vector<float> turn(const Voice& v, int ms, int take) {
  std::vector<float> a = silence(300);
  append(a, speech(v, ms, take));
  append(a, silence(900));
  return a;
}

TEST(DiarizeCaptureAbi, CapturedVoicesGetClusterAndRosterLabels) {
  TempHome home;
  ::setenv("ORVELLE_SPEAKER_MODEL", ORVELLE_SPEAKER_TEST_MODEL, 1);
  ::setenv("ORVELLE_DIAR_OFFLINE", "0", 1);
  PulseServer pa({{"meeting", "Meeting", 16000, 1, "float32le"}});
  pa.pactl({"set-default-sink", "meeting"});
  Core& core = Core::get();
  ASSERT_TRUE(core.call("api::storage::list_sessions", {1}).ok);  // opens the store

  auto levels = core.stream("api::audio::start_loopback");
  ASSERT_TRUE(levels->wait_reply().ok);
  EXPECT_EQ(core.call("api::audio::capture_error", {"others"}).text, "null");
  auto diar = core.stream("api::diarize::start_diarization", {"others"});
  ASSERT_TRUE(diar->wait_reply().ok);

  // An unknown voice, then another one.
  Child first = pa.play_samples("meeting", turn(kLowVoice, 2000, 1), 16000);
  ASSERT_TRUE(first.wait(20s));
  Child second = pa.play_samples("meeting", turn(kHighVoice, 2000, 2), 16000);
  ASSERT_TRUE(second.wait(20s));
  ASSERT_TRUE(diar->wait_events([](const auto& ev) { return ev.size() >= 2; }, 20s));
  auto events = diar->events();
  ASSERT_EQ(segments_of(events, "spk-").size(), events.size()) << "no voice is enrolled yet";
  const json high = events.back();
  EXPECT_NE(high["speakerId"], events.front()["speakerId"]) << "two voices, two clusters";
  EXPECT_TRUE(high["speakerName"].is_null());
  EXPECT_EQ(high["matched"], false);
  EXPECT_GT(high["endMs"].get<uint64_t>(), high["startMs"].get<uint64_t>() + 1500);

  // Enrol the second voice through the store with the embedding the diarizer makes of it.
  const Reply emb = core.call("api::diarize::embed_range", {"others", high["startMs"], high["endMs"]});
  ASSERT_TRUE(emb.ok) << emb.text;
  ASSERT_TRUE(emb.value().is_array()) << emb.text;
  const int64_t bob = store_voiceprint(home.data_dir() / "orvelle.db", "Bob", emb.value().get<std::vector<float>>());
  ASSERT_TRUE(core.call("api::diarize::set_active_speaker_groups", json::array({json::array()})).ok);  // reloads the roster

  Child again = pa.play_samples("meeting", turn(kHighVoice, 2000, 5), 16000);
  ASSERT_TRUE(again.wait(20s));
  const std::string roster_id = "roster:" + std::to_string(bob);
  ASSERT_TRUE(diar->wait_events([&](const auto& ev) { return !segments_of(ev, roster_id).empty(); }, 20s));
  const json named = segments_of(diar->events(), roster_id).front();
  EXPECT_EQ(named["speakerName"], "Bob");
  EXPECT_EQ(named["matched"], true);
  EXPECT_EQ(named["tag"], "others");
  EXPECT_EQ(named["isFinal"], false);

  // Merges drain: the second call finds none.
  const Reply merges = core.call("api::diarize::take_diar_merges", {"others"});
  ASSERT_TRUE(merges.ok) << merges.text;
  EXPECT_TRUE(merges.value().is_array());
  EXPECT_EQ(core.call("api::diarize::take_diar_merges", {"others"}).value(), json::array());

  ASSERT_TRUE(core.call("api::diarize::stop_diarization", {"others"}).ok);
  EXPECT_TRUE(diar->wait_end(15s));
  ASSERT_TRUE(core.call("api::audio::stop_capture").ok);
}

}  // namespace
}  // namespace orvelle::test
