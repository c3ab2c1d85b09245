// Speaker identification: templates, clusters, relabels and merges.
#include "diarize/identifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "common/vector_math.h"

namespace orvelle::diarize {
namespace {

// Match at 0.62 and cluster at 0.50. The cases below also lean on the two lower limits, near at
// 0.45 and weak at 0.40.
const Thresholds kDefault = Thresholds::from(0.62f, 0.50f);

std::vector<float> unit(std::vector<float> v) {
  unit_scale(v);
  return v;
}
// A unit vector in the plane at `degrees` from the x axis.
std::vector<float> at(double degrees) {
  // Two such vectors have the cosine of the angle between them as similarity: at(0) and at(64)
  // give about 0.44.
  const double r = degrees * std::numbers::pi / 180.0;
  return {static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r)), 0.0f};
}
// A unit vector whose similarity to (1, 0, 0) is `s` (off into the plane's y axis).
std::vector<float> sim_to_x(float s) { return {s, std::sqrt(1 - s * s), 0.0f}; }

EnrolledSpeaker tpl(std::string id, std::string name, std::vector<float> v) {
  return {std::move(id), std::move(name), std::move(v)};
}

const std::vector<float> kX{1, 0, 0};

TEST(Identifier, EnrolledCandidateAndMargin) {
  struct Case {
    const char* what;
    std::vector<EnrolledSpeaker> roster;
    std::string want_id;  // "" = not matched (a new cluster)
  };
  // Templates at a chosen similarity to kX; (s, ±y, 0) and (s, 0, z) keep them apart, so that
  // same-named ones are not folded into one.
  auto xy = [](float s) { return std::vector<float>{s, std::sqrt(1 - s * s), 0}; };
  auto xz = [](float s) { return std::vector<float>{s, 0, std::sqrt(1 - s * s)}; };
  // Flipping the sign of y keeps the similarity to kX but moves the templates apart: 0.80 and 0.78
  // on opposite sides are at about 0.62 - 0.38 = 0.25 to each other.
  auto xny = [](float s) { return std::vector<float>{s, -std::sqrt(1 - s * s), 0}; };
  // A win needs the match threshold and a lead over the best other person: 0.02 is too small a
  // lead, 0.05 is enough. In the last case the two-value template scores 0.78 over the shared
  // prefix, again just 0.02 behind.
  const Case cases[] = {
      {"0.80 against another person's 0.78 is too close", {tpl("1", "Ann", xy(0.80f)), tpl("2", "Bob", xz(0.78f))}, ""},
      {"0.80 against another person's 0.75 wins", {tpl("1", "Ann", xy(0.80f)), tpl("2", "Bob", xz(0.75f))}, "roster:1"},
      {"another template of the same person is no rival",
       {tpl("1", "Ann", xy(0.80f)), tpl("2", "Ann", xny(0.78f))},
       "roster:1"},
      {"the same person whatever the ASCII case",
       {tpl("1", "Ann", xy(0.80f)), tpl("2", "ann", xny(0.79f))},
       "roster:1"},
      {"a later template of the same person can win",
       {tpl("1", "Ann", xy(0.70f)), tpl("2", "Ann", xny(0.79f))},
       "roster:2"},
      {"equal similarity: the earlier template", {tpl("1", "Ann", xy(0.80f)), tpl("2", "Ann", xny(0.80f))}, "roster:1"},
      {"below the match threshold", {tpl("1", "Ann", xy(0.60f))}, ""},
      {"at the match threshold", {tpl("1", "Ann", xy(0.62f))}, "roster:1"},
      {"a template of another length is never the candidate", {tpl("1", "Ann", {1.0f, 0.0f})}, ""},
      {"but it still raises the rival's score", {tpl("1", "Ann", xy(0.80f)), tpl("2", "Bob", {0.78f, 0.0f})}, ""},
  };
  for (const auto& c : cases) {
    // A fresh Identifier for each case means there are no clusters yet, so an unmatched segment
    // always founds spk-1, with score 1.
    Identifier id(kDefault, c.roster);
    const Identity got = id.identify(kX);
    if (c.want_id.empty()) {
      EXPECT_EQ(got.id, "spk-1") << c.what;
      EXPECT_FALSE(got.matched) << c.what;
      EXPECT_FALSE(got.name) << c.what;
      EXPECT_EQ(got.score, 1.0f) << c.what;
    } else {
      EXPECT_EQ(got.id, c.want_id) << c.what;
      EXPECT_TRUE(got.matched) << c.what;
      EXPECT_TRUE(id.clusters().empty()) << c.what << ": an enrolled match leaves the clusters alone";
    }
  }
}

TEST(Identifier, ClusterChoice) {
  struct Case {
    const char* what;
    std::vector<float> first, second, third;  // third empty: two calls only
    std::string want_id;
    uint32_t want_count;  // of spk-1 afterwards
    float blend_weight;   // 0: spk-1's centroid is unchanged
  };
  // From 0.50 up a segment joins and is blended in; from 0.45 it joins but leaves count and
  // centroid alone; from 0.40 it joins only while the cluster has one member. In the last case the
  // second kX raises the count to 2, which closes that third way.
  const Case cases[] = {
      {"0.66 joins and updates with weight 0.7", kX, sim_to_x(0.66f), {}, "spk-1", 2, 0.7f},
      {"0.47 (near) joins without an update", kX, sim_to_x(0.47f), {}, "spk-1", 1, 0.0f},
      {"0.42 (weak) joins a one-member cluster with weight 0.5", kX, sim_to_x(0.42f), {}, "spk-1", 2, 0.5f},
      {"0.38 starts a new cluster", kX, sim_to_x(0.38f), {}, "spk-2", 1, 0.0f},
      {"0.42 to a two-member cluster starts a new one", kX, kX, sim_to_x(0.42f), "spk-2", 2, 0.0f},
  };
  for (const auto& c : cases) {
    Identifier id(kDefault, {});
    Identity first = id.identify(c.first);
    EXPECT_EQ(first.id, "spk-1");
    EXPECT_EQ(first.score, 1.0f);
    // This must be a copy, because the next identify() may change the centroid in place.
    auto before = id.clusters()[0].centroid;
    Identity got = id.identify(c.second);
    if (!c.third.empty()) {
      // With three calls the second one has already updated the cluster, so the comparison point
      // is taken again.
      before = id.clusters()[0].centroid;
      got = id.identify(c.third);
    }
    const auto& last = c.third.empty() ? c.second : c.third;
    EXPECT_EQ(got.id, c.want_id) << c.what;
    EXPECT_FALSE(got.matched) << c.what;
    if (c.want_id == "spk-1") {
      // The score is measured against the centroid as it stood before this segment was blended in.
      EXPECT_NEAR(got.score, prefix_similarity(before, last), 1e-6) << c.what;
    }
    EXPECT_EQ(id.clusters()[0].count, c.want_count) << c.what;
    const auto want_centroid = c.blend_weight == 0 ? before : unit(blend(before, last, c.blend_weight));
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(id.clusters()[0].centroid[k], want_centroid[k], 1e-6) << c.what;
    ASSERT_NE(id.last_embedding(got.id), nullptr) << c.what;
    // What is kept is the segment's own embedding, not the centroid, even when the segment joined
    // without an update.
    EXPECT_EQ(*id.last_embedding(got.id), last) << c.what;
  }
}

TEST(Identifier, GrownClusterIsRelabelledOnceItResemblesATemplate) {
  Identifier id(kDefault, {});
  ASSERT_EQ(id.identify(kX).id, "spk-1");
  const auto e2 = sim_to_x(0.66f);
  const auto centroid = unit(blend(kX, e2, 0.7f));
  // A template at 0.61 to the grown centroid, but below the match threshold to either segment.
  std::vector<float> t = {0.61f * centroid[0], 0.61f * centroid[1], std::sqrt(1 - 0.61f * 0.61f)};
  ASSERT_LT(prefix_similarity(t, e2), 0.62f);
  // The template arrives after spk-1 exists, so the first segment could not have been matched to
  // it.
  id.set_roster({tpl("7", "Carol", t)});

  // No direct match is possible, so e2 joins spk-1 at 0.66 and pulls the centroid to the computed
  // place. The grown cluster is then compared with the templates and takes the template's id at
  // 0.61, slightly under the limit for a single segment.
  const Identity got = id.identify(e2);
  EXPECT_EQ(got.id, "roster:7");
  EXPECT_EQ(got.name, "Carol");
  EXPECT_TRUE(got.matched);
  EXPECT_NEAR(got.score, 0.61f, 1e-5);
  EXPECT_EQ(id.clusters()[0].id, "roster:7");
  // A relabel is reported like a merge, old id first, so that a caller can rename what it already
  // holds.
  EXPECT_EQ(id.take_merges(), (std::vector<MergePair>{{"spk-1", "roster:7"}}));
  EXPECT_TRUE(id.take_merges().empty()) << "taking empties the list";

  // The cluster keeps its template's name while it is on the roster...
  Identity again = id.identify(sim_to_x(0.9f));
  EXPECT_EQ(again.id, "roster:7");
  EXPECT_EQ(again.name, "Carol");
  EXPECT_TRUE(again.matched);
  // ...and a reload that drops the template keeps the cluster and its id, now unmatched.
  id.set_roster({});
  // The id is stored in the cluster, but name and matched depend on the roster that is loaded now.
  again = id.identify(sim_to_x(0.9f));
  EXPECT_EQ(again.id, "roster:7");
  EXPECT_FALSE(again.name);
  EXPECT_FALSE(again.matched);
  EXPECT_EQ(id.clusters().size(), 1u);
}

TEST(Identifier, AlikeClustersMergeOnEverySixthCall) {
  Identifier id(kDefault, {});
  // spk-1 at 0°, spk-2 created at 64° (below near, spk-1 has two members), then spk-2 is pulled
  // towards spk-1 by segments closer to it than to spk-1.
  EXPECT_EQ(id.identify(at(0)).id, "spk-1");
  EXPECT_EQ(id.identify(at(0)).id, "spk-1");
  // cos 64° is about 0.44: under near, and the weak limit does not help because spk-1 already has
  // two members.
  EXPECT_EQ(id.identify(at(64)).id, "spk-2");
  EXPECT_EQ(id.identify(at(40)).id, "spk-2");
  EXPECT_EQ(id.identify(at(33)).id, "spk-2");
  ASSERT_EQ(id.clusters().size(), 2u);
  EXPECT_LT(prefix_similarity(id.clusters()[0].centroid, id.clusters()[1].centroid), 0.75f);
  EXPECT_EQ(id.identify(at(0)).id, "spk-1") << "sixth call: the pass finds nothing alike yet";
  EXPECT_EQ(id.identify(at(27)).id, "spk-2");
  EXPECT_EQ(id.identify(at(22)).id, "spk-2");
  // A similarity of 0.75 is an angle of about 41.4° between the centroids, which the segments at
  // 27° and 22° have now brought spk-2 within.
  ASSERT_GE(prefix_similarity(id.clusters()[0].centroid, id.clusters()[1].centroid), 0.75f);
  // These calls go to spk-1 at exactly its own direction, so neither centroid moves while the
  // count of calls reaches eleven.
  for (int call = 9; call <= 11; ++call) EXPECT_EQ(id.identify(at(0)).id, "spk-1");
  EXPECT_EQ(id.clusters().size(), 2u) << "no pass between the sixth calls";
  // Copies, since the merge in the next call removes one cluster and changes the other.
  const auto c1 = id.clusters()[0], c2 = id.clusters()[1];

  const auto e = at(30);  // goes to spk-2, reported under spk-1 after the merge
  // The twelfth call first adds the segment to spk-2 and then runs the merge pass, so the returned
  // id must already be the surviving one.
  const Identity got = id.identify(e);
  EXPECT_EQ(got.id, "spk-1");
  ASSERT_EQ(id.clusters().size(), 1u);
  EXPECT_EQ(id.clusters()[0].id, "spk-1");
  // The one extra member is the segment of this very call: 6 + 5 + 1 = 12, one for each call.
  EXPECT_EQ(id.clusters()[0].count, c1.count + c2.count + 1);
  EXPECT_EQ(id.take_merges(), (std::vector<MergePair>{{"spk-2", "spk-1"}}));
  ASSERT_NE(id.last_embedding("spk-2"), nullptr) << "the last embedding stays under the id it was given";
  EXPECT_EQ(*id.last_embedding("spk-2"), e);
}

TEST(Identifier, ThresholdsFollowTheModelName) {
  struct Case {
    const char* name;
    float match, cluster, near, weak;
  };
  // In each row near is 0.05 and weak 0.10 below cluster. The last name contains both "eres2net"
  // and "resnet" and gets the ResNet34 values, so which of the two is checked first matters.
  const Case cases[] = {
      {"3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx", 0.62f, 0.50f, 0.45f, 0.40f},
      {"wespeaker_en_voxceleb_ResNet34.onnx", 0.72f, 0.66f, 0.61f, 0.56f},
      {"nemo_en_titanet_small.onnx", 0.72f, 0.66f, 0.61f, 0.56f},
      {"3dspeaker_speech_eres2net_base.onnx", 0.68f, 0.60f, 0.55f, 0.50f},
      {"eres2net_and_resnet.onnx", 0.72f, 0.66f, 0.61f, 0.56f},
  };
  for (const auto& c : cases) {
    const Thresholds t = Thresholds::for_model(c.name);
    EXPECT_FLOAT_EQ(t.match, c.match) << c.name;
    EXPECT_FLOAT_EQ(t.cluster, c.cluster) << c.name;
    EXPECT_FLOAT_EQ(t.near, c.near) << c.name;
    EXPECT_FLOAT_EQ(t.weak, c.weak) << c.name;
  }
}

TEST(Identifier, LiveTemplateIdsAreNeverReused) {
  // Declared outside the loop so that ids are compared across Identifier objects as well; a
  // counter that restarted with each object would fail in the second round.
  std::set<std::string> seen;
  for (int round = 0; round < 3; ++round) {
    Identifier id(kDefault, {tpl("1", "Ann", kX), tpl("2", "Bob", at(90))});
    for (int i = 0; i < 3; ++i) {
      // Name and vector are the same each time, and still every call must give a new id.
      auto added = id.add_template("Eve", at(45));
      ASSERT_TRUE(added);
      EXPECT_EQ(added->front(), 'e');
      EXPECT_TRUE(seen.insert(*added).second) << *added << " was handed out twice";
    }
    id.set_roster({tpl("1", "Ann", kX)});  // a reload drops live templates; their ids stay used
    auto after = id.add_template("Eve", at(45));
    ASSERT_TRUE(after);
    EXPECT_TRUE(seen.insert(*after).second) << *after;
    // A live template is appended, so it is the last one in the list.
    EXPECT_EQ(id.templates().back().id, *after);
  }
  Identifier id(kDefault, {});
  EXPECT_FALSE(id.add_template("Eve", {})) << "an empty embedding is no template";
  EXPECT_TRUE(id.templates().empty());
}

}  // namespace
}  // namespace orvelle::diarize
