// The diarizer thread's enrolment requests, window requests and end-of-session pass, with
// scripted embedders and a fake offline engine.
#include <gtest/gtest.h>

#include <future>

#include "diarize/service.h"
#include "stderr_capture.h"
#include "store_helpers.h"
#include "support/temp_home.h"
#include "thread_fixtures.h"
#include "voices.h"

namespace orvelle::diarize {
namespace {

using namespace fixtures;
using offline::FinalSegment;

// A segment of speech followed by silence, so that the VAD closes it.
std::vector<float> turn() {
  // 400 ms of quiet is more than the 300 ms pause that closes a VAD segment, and 600 ms of tone is
  // more than the 500 ms minimum, so each turn gives one live segment.
  auto a = tone(600);
  test::append(a, quiet(400));
  return a;
}

class ThreadWork : public testing::Test {
 protected:
  // The ASSERT leaves only this helper when the start fails; the test body goes on. Every start
  // gets a new collector, so events from an earlier round of a loop are not counted again.
  void start_with(ThreadDeps deps) {
    events_ = std::make_shared<Collected>();
    ASSERT_TRUE(start(kTag, collect(events_), std::move(deps)));
  }
  void TearDown() override {
    // Tests that already stopped their session come here with a second stop, so stop() has to
    // accept a tag whose session has ended.
    stop(kTag);
    // Null when a test ended before start_with(); waiting for the end of a session that never
    // started would make no sense.
    if (events_) {
      EXPECT_TRUE(events_->wait_end());
    }
  }
  // A request answered after everything sent before it.
  static void sync() { take_merges(kTag); }

  // Constructed before the test body runs, so storage::ensure() opens its store with the temporary
  // home already in place.
  test::TempHome home_;
  std::shared_ptr<Collected> events_;
};

// The scripted vector {3, 4} has length 5, so a vector scaled to unit length on its way to the
// store would show up as {0.6, 0.8}.
TEST_F(ThreadWork, RangeEnrolmentStoresTheEmbeddersVector) {
  ASSERT_NE(storage::ensure(), nullptr);
  start_with(scripted_deps({{3, 4}}));
  feed_in(quiet(1000), 1600);
  test::StderrCapture err;
  // The negative start is cut to 0 before the length is checked: 500 ms × 16 = 8,000 samples.
  // Counted from -100 it would be 9,600 and pass. One more millisecond gives 8,016, so the limit
  // lies just above 8,000.
  EXPECT_FALSE(enroll_range(kTag, -100, 500, "Ann")) << "8,000 samples are too few";
  EXPECT_TRUE(test::stored_voiceprints().empty());
  EXPECT_TRUE(enroll_range(kTag, -100, 501, "Ann")) << "8,016 samples";
  EXPECT_EQ(err.text(), "[voiceprint] enrolled 'Ann' from -100-501ms\n");
  auto rows = test::stored_voiceprints();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_EQ(rows[0].embedding, (std::vector<float>{3, 4})) << "as the embedder gave it";
  // Asks the session that is already running, so a hit shows that enrolment changed the roster in
  // memory as well as the store.
  auto id = identify_range(kTag, 0, 1000);
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->id.starts_with("roster:e")) << id->id << ": the template serves at once";
  EXPECT_EQ(id->name, "Ann");
}

// Enrolment touches both the roster in memory and the store. When the store part fails, the
// template must not stay behind, or the session would know a voice that no restart could load.
TEST_F(ThreadWork, RangeEnrolmentThatCannotBeStoredFailsAndChangesNothing) {
  struct Case {
    bool open_store;
    bool failing_writes;
    const char* log;
  };
  const Case cases[] = {  // the store stays open once opened: unopened first
      {false, false, "[voiceprint] enrolment of 'Ann' from 0-1000ms not stored: storage unavailable\n"},
      {true, true, "[voiceprint] enrolment of 'Ann' from 0-1000ms not stored: "},
  };
  for (const auto& c : cases) {
    if (c.open_store) {
      ASSERT_NE(storage::ensure(), nullptr);
    }
    // Comes after the store is opened, so that this case reaches the failing write and not the
    // "storage unavailable" branch.
    if (c.failing_writes) test::fail_voiceprint_writes();
    start_with(scripted_deps({{3, 4}}));
    feed_in(quiet(1000), 1600);
    test::StderrCapture err;
    EXPECT_FALSE(enroll_range(kTag, 0, 1000, "Ann"));
    // rfind with position 0 is a prefix test; the second case leaves the storage error's own
    // wording open.
    EXPECT_EQ(err.text().rfind(c.log, 0), 0u) << err.text();
    auto id = identify_range(kTag, 0, 1000);
    ASSERT_TRUE(id);
    // A template left in the roster would match the same scripted vector and give a "roster:" id.
    EXPECT_EQ(id->id, "spk-1") << "the template went back";
    EXPECT_TRUE(test::stored_voiceprints().empty());
    // Both rounds use one tag, so this session has to end before the next start; the wait uses the
    // collector that start_with() is about to replace.
    stop(kTag);
    ASSERT_TRUE(events_->wait_end());
  }
}

// The known Ann is {1, 0} and the new voice {0, 1}, a cosine of 0. Ann exists only in the roster
// passed at start, as the store is empty, so the refusal comes from the roster in memory.
TEST_F(ThreadWork, RangeEnrolmentOfAnotherVoiceUnderAStoredNameIsRefused) {
  ASSERT_NE(storage::ensure(), nullptr);
  start_with(scripted_deps({{0, 1}}, {{"1", "Ann", {1, 0}}}));
  feed_in(quiet(1000), 1600);
  test::StderrCapture err;
  EXPECT_FALSE(enroll_range(kTag, 0, 1000, "Ann"));
  EXPECT_EQ(err.text(), "[voiceprint] refuse 'Ann': different voice\n");
  EXPECT_TRUE(test::stored_voiceprints().empty());
}

// Nothing from enroll_live() is checked directly: the outcome is read from the log, the store, and
// the name on the next turn.
TEST_F(ThreadWork, LiveEnrolmentOfAHeardSpeaker) {
  ASSERT_NE(storage::ensure(), nullptr);
  start_with(scripted_deps({{0.6f, 0.8f}}));
  feed_in(turn(), 1600);
  ASSERT_TRUE(events_->wait_events(1));
  ASSERT_EQ(events_->get()[0].speaker_id, "spk-1");
  test::StderrCapture err;
  enroll_live(kTag, "spk-9", "Ann");
  enroll_live(kTag, "spk-1", "Ann");
  // The requests are handled on the diarizer thread, so without this wait the log and the store
  // could be read too early.
  sync();
  EXPECT_EQ(err.text(), "[voiceprint] no embedding for spk-9\n[voiceprint] enrolled 'Ann' from spk-1\n");
  auto rows = test::stored_voiceprints();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_EQ(rows[0].embedding, (std::vector<float>{0.6f, 0.8f}));
  // The same voice again: the first turn was spk-1, and this one must carry the enrolled name
  // without a new start.
  feed_in(turn(), 1600);
  ASSERT_TRUE(events_->wait_events(2));
  EXPECT_TRUE(events_->get()[1].speaker_id.starts_with("roster:e"));
  EXPECT_EQ(events_->get()[1].speaker_name, "Ann");
}

// The refused case logs two lines for one request, and the comparison is exact, so both lines and
// their order are fixed here.
TEST_F(ThreadWork, LiveEnrolmentRefusedOrNotStored) {
  struct Case {
    std::vector<EnrolledSpeaker> roster;
    bool open_store;
    const char* log;
  };
  const Case cases[] = {  // the store stays open once opened: unopened first
      {{}, false, "[voiceprint] enrolment of 'Ann' from spk-1 not stored: storage unavailable\n"},
      {{{"1", "Ann", {1, 0}}},
       true,
       "[voiceprint] refuse 'Ann': name belongs to another voice\n[voiceprint] no embedding for spk-1\n"},
  };
  for (const auto& c : cases) {
    if (c.open_store) {
      ASSERT_NE(storage::ensure(), nullptr);
    }
    start_with(scripted_deps({{0, 1}}, c.roster));
    feed_in(turn(), 1600);
    ASSERT_TRUE(events_->wait_events(1));
    test::StderrCapture err;
    enroll_live(kTag, "spk-1", "Ann");
    sync();
    EXPECT_EQ(err.text(), c.log);
    feed_in(turn(), 1600);
    ASSERT_TRUE(events_->wait_events(2));
    EXPECT_EQ(events_->get()[1].speaker_id, "spk-1") << "no template was added";
    EXPECT_TRUE(test::stored_voiceprints().empty());
    stop(kTag);
    ASSERT_TRUE(events_->wait_end());
  }
}

TEST_F(ThreadWork, WindowsAreDiarizedOnTheirOwnThreads) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Held by shared_ptr, with the mutex, because the engine runs on other threads and its copy of
  // the lambda must not depend on this function's locals.
  auto seen = std::make_shared<std::vector<size_t>>();
  auto mu = std::make_shared<std::mutex>();
  ThreadDeps deps = scripted_deps({{1, 0}});
  deps.offline_diarize = [gate, seen, mu](std::span<const float> samples) -> Result<std::vector<FinalSegment>> {
    {
      std::lock_guard lock(*mu);
      seen->push_back(samples.size());
    }
    // The sample count picks the behaviour: 16,000 is the 1 s window that waits, 8,000 the 0.5 s
    // window that fails, and other sizes answer at once with times relative to the window.
    if (samples.size() == 16000) gate.wait();  // the 1 s window blocks
    if (samples.size() == 8000) return Error("offline diarizer unavailable");
    return std::vector<FinalSegment>{{100, 400, 0}, {400, 900, 1}};
  };
  start_with(deps);
  feed_in(quiet(4000), 1600);

  // Needs a thread of its own, since the call returns only once the gate opens or the time-out
  // passes.
  auto blocked = std::async(std::launch::async, [] { return diarize_window(kTag, 1000, 2000); });
  // The diarizer thread goes on while that window waits.
  EXPECT_EQ(diarize_window(kTag, -50, 10000),
            (std::vector<FinalSegment>{{100, 400, 0}, {400, 900, 1}})) << "a negative start counts as 0";
  // 4 s are held, so the window is 2000-4000 ms, or 32,000 samples, and the engine's 100 ms
  // becomes 2100 ms.
  EXPECT_EQ(diarize_window(kTag, 2000, 99999), (std::vector<FinalSegment>{{2100, 2400, 0}, {2400, 2900, 1}}))
      << "times move by the window's start; the end is limited to the held audio";
  EXPECT_TRUE(identify_range(kTag, 0, 1000));
  // Must come before blocked.get(), which would otherwise wait for an engine call that cannot
  // finish.
  release.set_value();
  EXPECT_EQ(blocked.get(), (std::vector<FinalSegment>{{1100, 1400, 0}, {1400, 1900, 1}}));

  test::StderrCapture err;
  // An engine error reaches the caller as an empty list; only the log tells it from a window
  // without speech.
  EXPECT_TRUE(diarize_window(kTag, 0, 500).empty());
  EXPECT_EQ(err.text(), "[diar-window] offline diarizer unavailable\n");
  EXPECT_TRUE(diarize_window(kTag, 4000, 5000).empty()) << "nothing held there";
  EXPECT_TRUE(diarize_window(kTag, 500, 500).empty());
  std::lock_guard lock(*mu);
  // Windows run in parallel, so their order of arrival is not fixed; sorting makes the list
  // comparable.
  std::sort(seen->begin(), seen->end());
  EXPECT_EQ(*seen, (std::vector<size_t>{8000, 16000, 32000, 64000})) << "empty stretches never reach the engine";
}

TEST_F(ThreadWork, AWindowAnswerLaterThanTheTimeOutIsEmpty) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ThreadDeps deps = scripted_deps({{1, 0}});
  deps.offline_diarize = [gate](std::span<const float>) -> Result<std::vector<FinalSegment>> {
    gate.wait();
    return std::vector<FinalSegment>{{0, 10, 0}};
  };
  start_with(deps);
  feed_in(quiet(1000), 1600);
  EXPECT_TRUE(diarize_window(kTag, 0, 1000, std::chrono::milliseconds(50)).empty());
  // Lets the late engine call finish. The shared future stays ready, so the next window passes the
  // gate without waiting.
  release.set_value();
  EXPECT_EQ(diarize_window(kTag, 0, 1000).size(), 1u);
}

// Sessions of 10 s or more get the pass at Stop: its final events follow the live ones and come
// before the stream ends.
TEST_F(ThreadWork, StopRunsTheEndOfSessionPassFromTenSeconds) {
  // At 16 samples per ms, 160,000 samples are exactly 10 s; the other case is one sample short.
  for (const uint64_t samples : {uint64_t{159'999}, uint64_t{160'000}}) {
    auto calls = std::make_shared<int>(0);
    ThreadDeps deps = scripted_deps({{1, 0}}, {{"5", "Ann", {1, 0}}});
    deps.offline_diarize = [calls](std::span<const float> s) -> Result<std::vector<FinalSegment>> {
      ++*calls;
      EXPECT_EQ(s.size(), 160'000u);
      return std::vector<FinalSegment>{{0, 600, 0}, {1000, 1600, 1}};
    };
    start_with(deps);
    std::vector<float> audio = turn();
    test::append(audio, quiet(static_cast<int>((samples - audio.size()) / 16)));
    // The padding is whole milliseconds: for 159,999 samples it is 8,999 ms, which leaves 15
    // samples for resize to add as zeros.
    audio.resize(samples);
    feed_in(audio, 1600);
    stop(kTag);
    ASSERT_TRUE(events_->wait_end());
    const auto events = events_->get();
    if (samples < 160'000) {
      EXPECT_EQ(*calls, 0);
      // The short session still delivers its live events, but none of them may be marked final.
      for (const auto& e : events) EXPECT_FALSE(e.final);
      continue;
    }
    EXPECT_EQ(*calls, 1);
    // One live event for the single turn, then one for each of the two segments from the engine.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[0].final);
    EXPECT_EQ(events[0].speaker_id, "roster:5");
    for (size_t i = 1; i < 3; ++i) {
      EXPECT_TRUE(events[i].final);
      // The engine reported speakers 0 and 1, but both embed as {1, 0}, which is Ann's template,
      // so both get her id.
      EXPECT_EQ(events[i].speaker_id, "roster:5");
      EXPECT_EQ(events[i].speaker_name, "Ann");
    }
    EXPECT_EQ(events[2].start_ms, 1000u);
  }
}

// As the switch is read once per process, this holds only where no earlier session has read it,
// and the value stays for any later one.
TEST_F(ThreadWork, TheOfflineSwitchTurnsThePassOff) {
  ::setenv("ORVELLE_DIAR_OFFLINE", "0", 1);  // read once, at first use
  auto calls = std::make_shared<int>(0);
  ThreadDeps deps = scripted_deps({{1, 0}});
  deps.offline_diarize = [calls](std::span<const float>) -> Result<std::vector<FinalSegment>> {
    ++*calls;
    return std::vector<FinalSegment>{};
  };
  start_with(deps);
  // 11 s is over the 10 s limit, so only the switch can explain an engine that was not called.
  feed_in(quiet(11000), 1600);
  stop(kTag);
  ASSERT_TRUE(events_->wait_end());
  EXPECT_EQ(*calls, 0);
}

}  // namespace
}  // namespace orvelle::diarize
