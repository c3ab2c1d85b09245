// The diarizer's bridge functions as the interface calls them: liborvelle_core.so by path.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "stderr_capture.h"
#include "support/abi_client.h"
#include "support/temp_home.h"

namespace orvelle::test {
namespace {

// A speaker model path with nothing behind it: diarizers run on the placeholder embedder and
// never try the model download.
class DiarizeAbi : public testing::Test {
 protected:
  // home_ is constructed before SetUp runs, so the path can point into it. The last argument
  // replaces a value that an earlier test left in the process.
  void SetUp() override { ::setenv("ORVELLE_SPEAKER_MODEL", (home_.path() / "no-model/speaker.onnx").c_str(), 1); }
  TempHome home_;
};

TEST_F(DiarizeAbi, StreamRunsUntilStopAndRequestsAnswer) {
  Core& core = Core::get();
  // Capture has to begin before the start, because the embedder's log line checked at the end can
  // be written as soon as the diarizer is made.
  StderrCapture err;
  auto stream = core.stream("api::diarize::start_diarization", json::array({"others"}));
  Reply r = stream->wait_reply();
  ASSERT_TRUE(r.arrived);
  ASSERT_TRUE(r.ok) << r.text;
  // A start has no value to return: its reply only tells that the stream is running, and segments
  // would come as events.
  EXPECT_EQ(r.text, "null");

  // A running diarizer without audio answers its empty values.
  EXPECT_EQ(core.call("api::diarize::take_diar_merges", json::array({"others"})).value(), json::array());
  EXPECT_EQ(core.call("api::diarize::identify_speaker", json::array({"others", 0, 1000})).text, "null");
  EXPECT_EQ(core.call("api::diarize::embed_range", json::array({"others", 0, 1000})).text, "null");
  EXPECT_FALSE(stream->ended());

  r = core.call("api::diarize::stop_diarization", json::array({"others"}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  // The end arrives through its own callback, apart from the reply to the stop call, so it has to
  // be waited for before the counts below are read.
  EXPECT_TRUE(stream->wait_end());
  EXPECT_TRUE(stream->events().empty());
  EXPECT_EQ(stream->end_calls(), 1);
  EXPECT_TRUE(err.contains("[voiceprint] placeholder embedder (model unavailable): ")) << err.text();
  EXPECT_FALSE(err.contains("downloading")) << err.text();
}

// A missing diarizer is not an error, for either tag: the requests answer just as a running one
// without audio does, and stopping succeeds. A caller need not track whether one is running.
TEST_F(DiarizeAbi, WithoutADiarizerRequestsGiveEmptyAnswers) {
  Core& core = Core::get();
  for (const char* tag : {"others", "selfSpeaker"}) {
    EXPECT_EQ(core.call("api::diarize::take_diar_merges", json::array({tag})).text, "[]");
    EXPECT_EQ(core.call("api::diarize::identify_speaker", json::array({tag, 0, 1000})).text, "null");
    EXPECT_EQ(core.call("api::diarize::embed_range", json::array({tag, 0, 1000})).text, "null");
    Reply r = core.call("api::diarize::stop_diarization", json::array({tag}));
    EXPECT_TRUE(r.ok) << r.text;
  }
}

TEST_F(DiarizeAbi, StartingAgainEndsTheOlderStream) {
  Core& core = Core::get();
  auto first = core.stream("api::diarize::start_diarization", json::array({"others"}));
  ASSERT_TRUE(first->wait_reply().ok);
  auto second = core.stream("api::diarize::start_diarization", json::array({"others"}));
  ASSERT_TRUE(second->wait_reply().ok);
  // No stop was called for the first stream. Starting the same tag again replaces its diarizer,
  // and the older listener is told through its end callback.
  EXPECT_TRUE(first->wait_end());
  // Read after the first stream has ended, so that an end delivered to the wrong stream would have
  // a chance to show.
  EXPECT_FALSE(second->ended());
  ASSERT_TRUE(core.call("api::diarize::stop_diarization", json::array({"others"})).ok);
  EXPECT_TRUE(second->wait_end());
}

TEST_F(DiarizeAbi, GroupChangesReloadRunningRostersFromTheStore) {
  Core& core = Core::get();
  // Two voiceprints in the store, one in group "team"; the store is opened by a storage call.
  ASSERT_TRUE(core.call("api::storage::list_sessions", json::array({1})).ok);
  // The file and its voiceprint table must exist before the direct insert below, which is why a
  // storage call comes first.
  const auto db = home_.data_dir() / "orvelle.db";
  ASSERT_TRUE(std::filesystem::exists(db));
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // These rows are written past the core, so a diarizer learns of them only by loading its roster
  // from the store. The two differ in group, which lets the row count in the log tell whether the
  // filter was applied.
  const char* sql =
      "INSERT INTO voiceprint(name, dim, embedding, created_at, groups) VALUES "
      "('Ann', 1, x'0000803f', 0, 'team'), ('Bob', 1, x'0000803f', 0, 'sales');";
  ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);

  StderrCapture err;
  auto stream = core.stream("api::diarize::start_diarization", json::array({"others"}));
  ASSERT_TRUE(stream->wait_reply().ok);
  // Names are trimmed and empty ones dropped: {" team", ""} becomes the single group "team", which
  // selects Ann and gives the count of 1 below. Had the empty name counted, or the space been
  // kept, the number could differ.
  Reply r = core.call("api::diarize::set_active_speaker_groups", json::array({json::array({" team", ""})}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  // The answer to this request is the sign that the reload is over, so the log can be read without
  // a sleep.
  core.call("api::diarize::take_diar_merges", json::array({"others"}));  // served after the reload
  EXPECT_TRUE(err.contains("[voiceprint] roster reloaded (1)\n")) << err.text();
  // An empty list lifts the filter instead of selecting nobody, so both rows load and the log says
  // 2.
  ASSERT_TRUE(core.call("api::diarize::set_active_speaker_groups", json::array({json::array()})).ok);
  core.call("api::diarize::take_diar_merges", json::array({"others"}));
  EXPECT_TRUE(err.contains("[voiceprint] roster reloaded (2)\n")) << err.text();
  ASSERT_TRUE(core.call("api::diarize::stop_diarization", json::array({"others"})).ok);
  EXPECT_TRUE(stream->wait_end());
}

TEST_F(DiarizeAbi, MalformedCallsFailWithClearMessages) {
  Core& core = Core::get();
  struct Case {
    const char* function;
    const char* args;
    std::string error;
  };
  // Arguments are counted from 1 but list items from 0: in [["a", 5]] the list is argument 1 and
  // the bad value 5 is item 1. The argument count is checked as well, so a short list fails with
  // its own message.
  const Case cases[] = {
      {"api::diarize::start_diarization", "[\"self\"]",
       "api::diarize::start_diarization: argument 1 (`tag`): expected \"selfSpeaker\" or \"others\""},
      {"api::diarize::identify_speaker", "[\"others\", -1, 5]",
       "api::diarize::identify_speaker: argument 2 (`startMs`): expected an unsigned 32-bit integer"},
      {"api::diarize::embed_range", "[\"others\", 0]", "api::diarize::embed_range takes 3 arguments, got 2"},
      {"api::diarize::set_active_speaker_groups", "[[\"a\", 5]]",
       "api::diarize::set_active_speaker_groups: argument 1 (`groups`): item 1: expected text"},
  };
  for (const auto& c : cases) {
    // The arguments go in as written text, so the checks run on exactly this JSON. A bad call
    // still gets a reply, with `ok` false and the message as its text.
    Reply r = core.call_raw(c.function, c.args);
    ASSERT_TRUE(r.arrived) << c.args;
    EXPECT_FALSE(r.ok) << c.args;
    // rfind with position 0 can match only at the start, so this is a prefix test and more text
    // may follow the expected message.
    EXPECT_EQ(r.text.rfind(c.error, 0), 0u) << "got: " << r.text;
  }
}

}  // namespace
}  // namespace orvelle::test
