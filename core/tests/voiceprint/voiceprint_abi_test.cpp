// The voiceprint library, enrolment and backup through the C bridge, the way the interface
// calls them; a backup is restored into a fresh database by another process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "model_files.h"
#include "support/abi_client.h"
#include "support/temp_home.h"
#include "voices.h"

namespace orvelle::test {
namespace {

// Runs one bridge call with a 30 s limit and returns its value. A failure is recorded without
// stopping the test, and a null json comes back. A null still equals `nullptr`, so where a test
// expects null it is the expectations in here that report the failed call.
json ok(const std::string& fn, const json& args = json::array()) {
  Reply r = Core::get().call(fn, args, 30s);
  EXPECT_TRUE(r.arrived) << fn;
  EXPECT_TRUE(r.ok) << fn << ": " << r.text;
  return r.ok ? r.value() : json();
}

// Starting from an explicit array makes an empty vector come out as `[]`; a default json would
// stay null.
json samples_json(const std::vector<float>& v) {
  json a = json::array();
  for (float x : v) a.push_back(x);
  return a;
}

// A file that cannot be opened reads as an empty string, so it shows up as a mismatch in the
// caller's comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes one voiceprint through its whole life, with each step relying on the state the one before
// it left: enrol, rename, group, export, restore elsewhere, then delete and import again.
TEST(VoiceprintAbi, AnEnrolledVoiceIsManagedExportedAndRestoredBitForBit) {
  TempHome home;
  ::setenv("ORVELLE_SPEAKER_MODEL", test_model("speaker.onnx").c_str(), 1);
  // A failed enrolment gives null, and converting that to an integer throws, which ends the test
  // here.
  const int64_t id = ok("api::diarize::enroll_voiceprint", {"Ann", samples_json(speech(kLowVoice, 2000, 3))});
  EXPECT_GT(id, 0);
  EXPECT_EQ(ok("api::diarize::list_voiceprints"),
            json::parse(R"([{"id":)" + std::to_string(id) + R"(,"name":"Ann","dim":80,"groups":""}])"));
  // The outer blanks must be dropped on storing: the rename by name below finds the entry as
  // "Anna".
  EXPECT_EQ(ok("api::diarize::rename_voiceprint", {id, " Anna "}), nullptr);
  // Only the outer blanks go. The one after the comma stays, and the check for a compact backup
  // counts on it.
  EXPECT_EQ(ok("api::diarize::set_voiceprint_groups", {id, " team, sales "}), nullptr);
  EXPECT_EQ(ok("api::diarize::rename_voiceprint_by_name", {"Anna", "Annie"}), 1);
  EXPECT_EQ(ok("api::diarize::list_voiceprints"),
            json::parse(R"([{"id":)" + std::to_string(id) + R"(,"name":"Annie","dim":80,"groups":"team, sales"}])"));

  const std::string backup = ok("api::diarize::export_voiceprints").get<std::string>();
  const json parsed = json::parse(backup);
  // "team," fills offsets 0 to 4 of the groups text, so its blank is at offset 5. A blank anywhere
  // earlier in the backup would be found first and break the equality.
  EXPECT_EQ(backup.find(' '), backup.find("team, sales") + 5) << "compact: the one blank is the groups'";
  EXPECT_EQ(parsed["model"], "campplus");
  EXPECT_EQ(parsed["version"], 1);
  // Stops on a wrong count, because the next line indexes a const array, which is undefined past
  // its end.
  ASSERT_EQ(parsed["voiceprints"].size(), 1u);
  EXPECT_EQ(parsed["voiceprints"][0]["embedding"].size(), 80u);

  // Restore into a fresh database, in another process with another HOME.
  TempHome fresh;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // helper reads it.
  std::ofstream(fresh.path() / "in.json", std::ios::binary) << backup;
  // Dropping ORVELLE_DB keeps an inherited setting from choosing the database in place of HOME.
  // The single quotes keep paths with blanks whole, and the helper's output goes to count.txt.
  const std::string cmd = "env -u ORVELLE_DB HOME='" + fresh.path().string() + "' '" ORVELLE_RESTORE_HELPER "' '" +
                          (fresh.path() / "in.json").string() + "' '" + (fresh.path() / "out.json").string() + "' > '" +
                          (fresh.path() / "count.txt").string() + "'";
  // The helper exits with 2 on a wrong argument count and 1 on a failed import or export; without
  // its files the checks below mean nothing.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(fresh.path() / "count.txt"), "1\n");
  // Equal text means that every embedding number survived the import and was printed the same way
  // again.
  EXPECT_EQ(read_file(fresh.path() / "out.json"), backup) << "the restored store exports the same text";
  EXPECT_TRUE(std::filesystem::exists(fresh.data_dir() / "orvelle.db"));

  // Importing into the store it came from adds nothing.
  EXPECT_EQ(ok("api::diarize::import_voiceprints", {backup}), 0);
  // With the entry gone the same backup adds 1, which shows that the 0 above came from the entry
  // being there already and not from an unreadable backup.
  EXPECT_EQ(ok("api::diarize::delete_voiceprint", {id}), nullptr);
  EXPECT_EQ(ok("api::diarize::list_voiceprints"), json::array());
  EXPECT_EQ(ok("api::diarize::import_voiceprints", {backup}), 1);
}

// Ann and Bob, enrolled with different voices, are what the name cases below collide with.
TEST(VoiceprintAbi, FailuresComeBackWithTheirMessages) {
  TempHome home;
  ::setenv("ORVELLE_SPEAKER_MODEL", test_model("speaker.onnx").c_str(), 1);
  const int64_t ann = ok("api::diarize::enroll_voiceprint", {"Ann", samples_json(speech(kLowVoice, 2000, 3))});
  ok("api::diarize::enroll_voiceprint", {"Bob", samples_json(speech(kHighVoice, 2000, 3))});
  // `error` is only the start of the expected message, since a parser's message goes on with
  // details.
  struct Case {
    const char* function;
    json args;
    const char* error;
  };
  // "BOB" must clash with Bob and "ann" must match Ann, so names are expected to compare without
  // regard to case. The "ann" case brings the other voice, which has to be refused instead of
  // merged.
  const Case cases[] = {
      {"api::diarize::rename_voiceprint", {ann, "  "}, "empty name"},
      {"api::diarize::rename_voiceprint", {ann, "BOB"}, "duplicate name"},
      {"api::diarize::enroll_voiceprint",
       {"ann", samples_json(speech(kHighVoice, 2000, 5))},
       "name belongs to a different voice"},
      {"api::diarize::enroll_voiceprint", {"Cy", json::array()}, "no audio to enrol"},
      // Too short for the model: it gives no embedding.
      {"api::diarize::enroll_voiceprint", {"Cy", json::array({0.1, -0.1})}, "empty embedding"},
      {"api::diarize::import_voiceprints", {"{\"voiceprints\": ["}, "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    Reply r = Core::get().call(c.function, c.args, 30s);
    ASSERT_TRUE(r.arrived) << c.function;
    EXPECT_FALSE(r.ok) << c.function;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; anything else gives npos.
    EXPECT_EQ(r.text.rfind(c.error, 0), 0u) << c.function << ": " << r.text;
  }
}

// The database path lies below directories that this test does not create. Reads and edits must
// then answer as an empty library would, while enrolment has to fail openly, as the voice would be
// lost.
TEST(VoiceprintAbi, AnUnavailableStoreGivesDefaults) {
  TempHome home;
  ::setenv("ORVELLE_DB", (home.path() / "no" / "dir" / "x.db").c_str(), 1);
  ::setenv("ORVELLE_SPEAKER_MODEL", test_model("speaker.onnx").c_str(), 1);
  EXPECT_EQ(ok("api::diarize::list_voiceprints"), json::array());
  EXPECT_EQ(ok("api::diarize::delete_voiceprint", {1}), nullptr);
  EXPECT_EQ(ok("api::diarize::rename_voiceprint", {1, "Ann"}), nullptr);
  EXPECT_EQ(ok("api::diarize::set_voiceprint_groups", {1, "team"}), nullptr);
  EXPECT_EQ(ok("api::diarize::rename_voiceprint_by_name", {"Ann", "Bob"}), 0);
  // The expected value is a string holding JSON text, so key order and spacing count too. Unlike
  // the backup of a filled store, it has no "model".
  EXPECT_EQ(ok("api::diarize::export_voiceprints"), R"({"version":1,"voiceprints":[]})");
  EXPECT_EQ(ok("api::diarize::import_voiceprints", {R"({"voiceprints":[{"name":"A","embedding":[1]}]})"}), 0);
  // Called directly because `ok` would count the expected failure as an error.
  Reply r = Core::get().call("api::diarize::enroll_voiceprint", {"Ann", samples_json(speech(kLowVoice, 1000))}, 30s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "storage unavailable");
}

// Arguments go in as raw JSON text, so that wrong types and wrong counts reach the bridge's own
// checks.
TEST(VoiceprintAbi, MalformedCallsNameTheArgument) {
  TempHome home;
  struct Case {
    const char* function;
    const char* args;
    std::string error;
  };
  // Arguments are numbered from 1 but list items from 0: in `["Ann", [0.5, "x"]]` the text "x" is
  // item 1 of argument 2.
  const Case cases[] = {
      {"api::diarize::import_voiceprints", "[5]",
       "api::diarize::import_voiceprints: argument 1 (`json`): expected text"},
      {"api::diarize::enroll_voiceprint", "[\"Ann\", [0.5, \"x\"]]",
       "api::diarize::enroll_voiceprint: argument 2 (`samples`): item 1: expected a number"},
      {"api::diarize::rename_voiceprint", "[\"1\", \"Ann\"]",
       "api::diarize::rename_voiceprint: argument 1 (`id`): expected a signed 64-bit integer"},
      {"api::diarize::enroll_from_microphone", "[\"Ann\", -1]",
       "api::diarize::enroll_from_microphone: argument 2 (`seconds`): expected an unsigned 32-bit integer"},
      {"api::diarize::diarize_window", "[\"others\", -5, 10]",
       "api::diarize::diarize_window: argument 2 (`startMs`): expected an unsigned 32-bit integer"},
      {"api::diarize::enroll_speaker_range", "[\"others\", 0, 1.5, \"Ann\"]",
       "api::diarize::enroll_speaker_range: argument 3 (`endMs`): expected a signed 64-bit integer"},
      {"api::diarize::enroll_speaker", "[\"others\", \"spk-1\"]",
       "api::diarize::enroll_speaker takes 3 arguments, got 2"},
      {"api::diarize::list_voiceprints", "[1]", "api::diarize::list_voiceprints takes 0 arguments, got 1"},
  };
  for (const auto& c : cases) {
    Reply r = Core::get().call_raw(c.function, c.args);
    ASSERT_TRUE(r.arrived) << c.args;
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.text.rfind(c.error, 0), 0u) << "got: " << r.text;
  }
}

// Each call must succeed with the empty form of its own result: no segments, false, or null.
TEST(VoiceprintAbi, RequestsWithoutADiarizerGiveEmptyAnswers) {
  TempHome home;
  EXPECT_EQ(ok("api::diarize::diarize_window", {"others", 0, 5000}), json::array());
  EXPECT_EQ(ok("api::diarize::enroll_speaker_range", {"others", 0, 5000, "Ann"}), false);
  EXPECT_EQ(ok("api::diarize::enroll_speaker", {"others", "spk-1", "Ann"}), nullptr);
}

}  // namespace
}  // namespace orvelle::test
