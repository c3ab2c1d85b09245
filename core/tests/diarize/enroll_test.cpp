// Enrolment decisions of a diarizer (live and range) and enrolment from samples.
#include "diarize/enroll.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/vector_math.h"
#include "diarize/diarizer.h"
#include "diarize/logmel_embedder.h"
#include "stderr_capture.h"
#include "store_helpers.h"
#include "support/temp_home.h"
#include "voices.h"

namespace orvelle::diarize {
namespace {

// An embedder that answers one fixed vector.
class FixedEmbedder final : public SpeakerEmbedder {
 public:
  explicit FixedEmbedder(std::vector<float> v) : v_(std::move(v)) {}
  // The audio is ignored, so a test picks the similarity directly by choosing vectors, and an
  // empty vector plays an embedder that made nothing.
  std::vector<float> embed(std::span<const float>) override { return v_; }

 private:
  std::vector<float> v_;
};

// The second part brings the length to 1, so the dot product with (1, 0) is the cosine itself:
// at(0.6f) is {0.6, 0.8}. `cos` must stay within -1 and 1, or the root is NaN.
std::vector<float> at(float cos) { return {cos, std::sqrt(1.0f - cos * cos)}; }  // similarity `cos` to (1, 0)

// The tests using this push no audio: they hand vectors to identify() or enroll_embedding()
// themselves, so the embedder's fixed answer plays no part. The thresholds are given outright, so
// results do not hang on a model's name.
Diarizer diarizer_with(const std::vector<EnrolledSpeaker>& roster) {
  return Diarizer(roster, std::make_unique<FixedEmbedder>(std::vector<float>{1, 0}), Thresholds::from(0.62f, 0.5f));
}

// Keeps the order of the templates, which matters because one case checks which of two alike
// templates was renamed.
std::vector<std::string> names(const Diarizer& d) {
  std::vector<std::string> out;
  for (const auto& t : d.identifier().templates()) out.push_back(t.name);
  return out;
}

TEST(LiveEnrolment, Decisions) {
  struct Case {
    const char* what;
    std::vector<EnrolledSpeaker> roster;
    std::vector<float> heard;  // identified first; its label is enrolled
    const char* name;
    bool enrolled;
    std::vector<std::string> names_after;
    // The exact text expected on stderr; empty means that nothing may be written.
    const char* log;
  };
  // A template of the same name is decisive: too unlike refuses, alike appends a second one.
  // Without one, the first alike template is renamed, and failing that a new one is appended. In
  // the case with two templates, at(0.9f) scores 0.90 against Bob and about 0.98 against Cid, yet
  // Bob, coming first, is renamed. In the last case "alice" is another name and 0.3 is not alike,
  // so "Alice" is added.
  const Case cases[] = {
      {"new voice, new name: a template is appended", {}, {3, 4}, "Ann", true, {"Ann"}, ""},
      {"alike (0.85) template of another name is renamed", {{"1", "Bob", {1, 0}}}, at(0.85f), "Alice", true,
       {"Alice"}, ""},
      {"the first alike template is renamed, not the most alike",
       {{"1", "Bob", {1, 0}}, {"2", "Cid", at(0.97f)}}, at(0.9f), "Dan", true, {"Dan", "Cid"}, ""},
      {"the name's template is another voice (0.3)", {{"1", "Alice", {1, 0}}}, at(0.3f), "Alice", false, {"Alice"},
       "[voiceprint] refuse 'Alice': name belongs to another voice\n"},
      {"the name's template is alike (0.6): a second one", {{"1", "Alice", {1, 0}}}, at(0.6f), "Alice", true,
       {"Alice", "Alice"}, ""},
      {"a same-named template is not renamed or blended", {{"1", "Alice", {1, 0}}}, at(0.9f), "Alice", true,
       {"Alice", "Alice"}, ""},
      {"names are compared exactly", {{"1", "alice", {1, 0}}}, at(0.3f), "Alice", true, {"alice", "Alice"}, ""},
  };
  for (const auto& c : cases) {
    Diarizer d = diarizer_with(c.roster);
    // Has to come before enroll(), which takes no vector but uses the one last heard under the
    // label.
    const Identity id = d.identifier().identify(c.heard);
    test::StderrCapture err;
    const auto v = d.enroll(id.id, c.name);
    EXPECT_EQ(v.has_value(), c.enrolled) << c.what;
    if (v) {
      EXPECT_EQ(*v, c.heard) << c.what << ": the label's last embedding, unchanged";
    }
    EXPECT_EQ(names(d), c.names_after) << c.what;
    EXPECT_EQ(err.text(), c.log) << c.what;
    // The list grows only if a template was appended; a rename keeps its length, so these checks
    // are skipped for it.
    if (c.enrolled && c.names_after.size() > c.roster.size()) {
      const auto& added = d.identifier().templates().back();
      // The first case shows the difference: {3, 4} must come back as it is, where a normalised
      // copy would be {0.6, 0.8}.
      EXPECT_EQ(added.embedding, c.heard) << c.what << ": not normalised";
      EXPECT_EQ(added.id.front(), 'e') << c.what;
    }
  }
}

TEST(LiveEnrolment, ALabelWithoutEmbeddingOrATemplateSharingNothingGivesNone) {
  Diarizer d = diarizer_with({});
  // Nothing has been identified yet, so the label has no embedding to enrol, and no empty template
  // may be left behind.
  EXPECT_EQ(d.enroll("spk-1", "Ann"), std::nullopt);
  EXPECT_TRUE(d.identifier().templates().empty());

  // A template without a vector has nothing in common with the voice heard, so it counts as
  // another voice. As it bears the name, the enrolment is refused instead of adding a second Ann.
  d.identifier().templates().push_back({"x", "Ann", {}});
  const Identity id = d.identifier().identify(std::vector<float>{1, 0});
  test::StderrCapture err;
  EXPECT_EQ(d.enroll(id.id, "Ann"), std::nullopt);
  EXPECT_EQ(err.text(), "[voiceprint] refuse 'Ann': name belongs to another voice\n");
}

// Unlike live enrolment, this path changes the name's existing template instead of adding another,
// and what it stores is normalised.
TEST(RangeEnrolment, Decisions) {
  struct Case {
    const char* what;
    std::vector<EnrolledSpeaker> templates;
    std::vector<float> w;
    bool result;
    std::vector<float> vector_after;  // of the name's (first or new) template
    const char* log;
  };
  // The blend of (1, 0) and (0.6, 0.8) is (0.8, 0.4), of length sqrt(0.8), which gives about
  // (0.894, 0.447). A longer template is cut to the shorter length first, so {1, 0, 0} ends with
  // two values. Refusals leave the template as it was, and a missing embedding fails without a log
  // line.
  const Case cases[] = {
      {"no template of the name: a normalised copy is appended", {}, {3, 4}, true, {0.6f, 0.8f}, ""},
      {"alike (0.6): half-and-half blend, normalised", {{"1", "Ann", {1, 0}}}, {0.6f, 0.8f}, true,
       {0.8f / std::sqrt(0.8f), 0.4f / std::sqrt(0.8f)}, ""},
      {"blend over the shorter length", {{"1", "Ann", {1, 0, 0}}}, {0.6f, 0.8f}, true,
       {0.8f / std::sqrt(0.8f), 0.4f / std::sqrt(0.8f)}, ""},
      {"another voice (0.3)", {{"1", "Ann", {1, 0}}}, at(0.3f), false, {1, 0},
       "[voiceprint] refuse 'Ann': different voice\n"},
      {"a template without a vector", {{"1", "Ann", {}}}, {1, 0}, false, {}, "[voiceprint] refuse 'Ann': different voice\n"},
      {"no embedding", {{"1", "Ann", {1, 0}}}, {}, false, {1, 0}, ""},
  };
  for (const auto& c : cases) {
    Diarizer d = diarizer_with({});
    // Set directly, so the cases do not depend on how the constructor takes in a roster.
    d.identifier().templates() = c.templates;
    test::StderrCapture err;
    EXPECT_EQ(d.enroll_embedding("Ann", c.w), c.result) << c.what;
    EXPECT_EQ(err.text(), c.log) << c.what;
    const auto& ts = d.identifier().templates();
    ASSERT_FALSE(ts.empty()) << c.what;
    // A new template goes to the end of the list, whereas a blend changes the one already there,
    // the first.
    const auto& t = c.templates.empty() ? ts.back() : ts.front();
    ASSERT_EQ(t.embedding.size(), c.vector_after.size()) << c.what;
    for (size_t i = 0; i < t.embedding.size(); ++i) EXPECT_NEAR(t.embedding[i], c.vector_after[i], 1e-6f) << c.what;
    // Grows by one only where no template existed and the enrolment succeeded; a blend or a
    // refusal keeps the count.
    EXPECT_EQ(ts.size(), c.templates.size() + (c.templates.empty() && c.result ? 1 : 0)) << c.what;
  }
}

TEST(SampleEnrolment, WritesThroughTheStoresEnrolmentWrite) {
  test::TempHome home;
  ASSERT_NE(storage::ensure(), nullptr);
  auto fixed = [](std::vector<float> v) {
    return [v] { return std::unique_ptr<SpeakerEmbedder>(new FixedEmbedder(v)); };
  };
  // The spaces around the name are trimmed before it is stored, as the row below shows.
  auto id = enroll("  Ann ", std::vector<float>(16000, 0.1f), fixed({1, 0}));
  ASSERT_TRUE(id) << id.error().report();
  auto rows = test::stored_voiceprints();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, *id);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_EQ(rows[0].embedding, (std::vector<float>{1, 0}));

  struct Case {
    const char* name;
    std::vector<float> embedding;
    std::string error;  // empty: success
  };
  // The cases run in order against the row for Ann with {1, 0}. Here names match without regard to
  // case: "ann" finds Ann, and {0.1, 1} has a similarity of about 0.1 to her, so it is refused.
  // The success must stay last, because it renames the row and "ann" would then find no match.
  const Case cases[] = {
      {"ann", {0.1f, 1}, "name belongs to a different voice"},
      {"  ", {1, 0}, "empty name"},
      {"Bob", {}, "empty embedding"},
      {"Bob", {0.9f, 0.1f}, ""},  // alike: merged into Ann's row, which takes the name
  };
  for (const auto& c : cases) {
    auto r = enroll(c.name, std::vector<float>(100, 0.1f), fixed(c.embedding));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().report();
      // The same id as Ann's shows that no second row was made: {0.9, 0.1} has a similarity of
      // about 0.99 to her vector.
      EXPECT_EQ(*r, *id);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  rows = test::stored_voiceprints();
  ASSERT_EQ(rows.size(), 1u) << "failures wrote nothing";
  EXPECT_EQ(rows[0].name, "Bob");
}

TEST(SampleEnrolment, NoSamplesAreRefusedBeforeAnyEmbedderIsMade) {
  test::TempHome home;
  ASSERT_NE(storage::ensure(), nullptr);
  // The placeholder would embed no samples as 64 zeros, which would be stored as a voice.
  int made = 0;
  // The factory counts its calls, which shows that the check for samples comes before the embedder
  // is created.
  auto r = enroll("Ann", {}, [&] {
    ++made;
    return std::unique_ptr<SpeakerEmbedder>(new LogMelEmbedder());
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no audio to enrol");
  EXPECT_EQ(made, 0) << "no model is loaded (or downloaded) for nothing";
  EXPECT_TRUE(test::stored_voiceprints().empty());
}

// The placeholder that stands in for a missing speaker model tells the voices of a meeting
// apart but names none of them, live or in the end-of-session pass, and enrols nothing. The same
// log-mel embedder as a real one (the control) does match the stored voice.
TEST(StandInEmbedder, NoVoiceIsNamedOrEnrolledWithoutTheSpeakerModel) {
  const std::vector<EnrolledSpeaker> roster = {
      {"1", "Ann", LogMelEmbedder().embed(test::speech(test::kLowVoice, 1500, 1))}};
  // The speech lasts from 500 to 2500 ms, the same span as the segment handed to the final pass
  // below. It is another take than the roster's, so the control has to match the voice and not a
  // copy of the audio.
  std::vector<float> audio = test::silence(500);
  test::append(audio, test::speech(test::kLowVoice, 2000, 2));
  test::append(audio, test::silence(1500));
  for (const bool stand_in : {true, false}) {
    SCOPED_TRACE(stand_in ? "stand-in" : "control");
    std::unique_ptr<SpeakerEmbedder> embedder;
    if (stand_in)
      embedder = std::make_unique<StandInEmbedder>("download speaker model");
    else
      embedder = std::make_unique<LogMelEmbedder>();
    test::StderrCapture err;
    Diarizer d(roster, std::move(embedder), Thresholds::for_model("x.onnx"));
    d.set_roster(roster);  // a reload changes nothing either
    // push() returns the turns that ended within this audio and flush() whatever was still open,
    // so both are collected.
    std::vector<DiarEvent> events = d.push(audio);
    for (auto& e : d.flush()) events.push_back(std::move(e));
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) {
      EXPECT_EQ(e.matched, !stand_in) << e.speaker_id;
      EXPECT_EQ(e.speaker_name.has_value(), !stand_in) << e.speaker_id;
      EXPECT_EQ(e.speaker_id.rfind(stand_in ? "spk-" : "roster:", 0), 0u) << e.speaker_id;
    }

    // A fixed segment takes the place of offline segmentation and the roster comes from the test,
    // which leaves only the naming of the segment to be checked.
    d.set_final_pass_deps({[](std::span<const float>) -> Result<std::vector<offline::FinalSegment>> {
                             return std::vector<offline::FinalSegment>{{500, 2500, 0}};
                           },
                           [&] { return roster; }});
    const std::vector<DiarEvent> final = d.final_pass(audio);
    ASSERT_EQ(final.size(), 1u);
    EXPECT_EQ(final[0].matched, !stand_in);
    EXPECT_EQ(final[0].speaker_name.has_value(), !stand_in);

    const bool live = d.enroll(events.front().speaker_id, "Bea").has_value();
    const bool range = d.enroll_embedding("Cid", LogMelEmbedder().embed(test::speech(test::kHighVoice, 1500)));
    EXPECT_EQ(live, !stand_in);
    EXPECT_EQ(range, !stand_in);
    if (stand_in) {
      // The roster was passed in twice, to the constructor and to set_roster(), yet no template is
      // kept, which leaves nothing to match a voice against.
      EXPECT_TRUE(d.identifier().templates().empty());
      EXPECT_TRUE(err.contains("[voiceprint] refuse 'Bea': no speaker model\n")) << err.text();
      EXPECT_TRUE(err.contains("[voiceprint] refuse 'Cid': no speaker model\n")) << err.text();
    }
  }
}

TEST(SampleEnrolment, WithoutTheSpeakerModelNothingIsEnrolled) {
  test::TempHome home;
  ASSERT_NE(storage::ensure(), nullptr);
  auto r = enroll("Ann", std::vector<float>(16000, 0.1f),
                  [] { return std::unique_ptr<SpeakerEmbedder>(new StandInEmbedder("download speaker model")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNoSpeakerModel);
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"download speaker model"});
  EXPECT_TRUE(test::stored_voiceprints().empty());
}

TEST(SampleEnrolment, StorageUnavailable) {
  test::TempHome home;
  ::setenv("ORVELLE_DB", (home.path() / "no" / "such" / "dir" / "x.db").c_str(), 1);
  int embedded = 0;
  auto r = enroll("Ann", std::vector<float>(100, 0.1f), [&] {
    ++embedded;
    return std::unique_ptr<SpeakerEmbedder>(new FixedEmbedder({1, 0}));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "storage unavailable");
  EXPECT_EQ(embedded, 1) << "the embedding is made first";
}

}  // namespace
}  // namespace orvelle::diarize
