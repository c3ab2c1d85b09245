// The engine's cell with fake engines: renumbering and times of the segments, creation retried
// after a failure, the sample-rate check, one creation and one diarization at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "offline/engine.h"
#include "stderr_capture.h"

namespace orvelle::offline {

// A fake engine stands behind EngineCell, so the tests can follow a call from creation through the
// rate check and the run to the final segments. The factory given to the cell decides what each
// creation yields, and counters shared with the fake show how often it ran and whether runs
// overlapped. The cell keeps an engine only once it has passed the rate check; a returned error
// leaves that engine usable, a thrown one does not. PrintTo stays outside the unnamed namespace,
// beside FinalSegment, where gtest finds it for failure messages.
void PrintTo(const FinalSegment& s, std::ostream* os) {
  *os << "{" << s.start_ms << ", " << s.end_ms << ", " << s.speaker << "}";
}

namespace {

using namespace std::chrono_literals;

TEST(FinalSegments, RenumberingAndTimes) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::vector<EngineSegment> in;
    std::vector<FinalSegment> out;
  };
  // In the first case speakers 3, 1, 3, 0 become 0, 1, 0, 2. In the second, 5 and 6 come first but
  // with empty or reversed spans, so 7 gets 0 and 5 gets 1 later; a NaN start fails the comparison
  // with the end and is dropped too. 1.2345 s becomes 1234 ms, and 3e30 s does not fit the
  // integer, so it is held at the maximum.
  const Case cases[] = {
      {"speakers numbered by first appearance",
       {{0.0f, 1.0f, 3}, {1.0f, 2.0f, 1}, {2.0f, 3.0f, 3}, {3.0f, 4.0f, 0}},
       {{0, 1000, 0}, {1000, 2000, 1}, {2000, 3000, 0}, {3000, 4000, 2}}},
      {"a segment not ending after its start takes no number",
       {{1.0f, 1.0f, 5}, {2.0f, 1.5f, 6}, {2.0f, 3.0f, 7}, {3.0f, 4.0f, 5}, {nan, 5.0f, 8}},
       {{2000, 3000, 0}, {3000, 4000, 1}}},
      {"negative starts at 0, truncation toward zero",
       {{-0.02f, 1.2345f, 0}}, {{0, 1234, 0}}},
      {"saturating", {{1.0f, 3e30f, 2}}, {{1000, UINT64_MAX, 0}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(to_final_segments(c.in), c.out) << c.what;
}

// A fake engine with a fixed answer; counts and checks the diarizations running at once.
class FakeEngine final : public Engine {
 public:
  // The counters live outside the engine because the cell owns the engine, while the test must
  // read them after the runs.
  struct Shared {
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
  };
  FakeEngine(int32_t rate, std::shared_ptr<Shared> shared, bool throws = false)
      : rate_(rate), shared_(std::move(shared)), throws_(throws) {}
  int32_t sample_rate() const override { return rate_; }
  Result<EngineResult> process(std::span<const float> samples) override {
    // fetch_add returns the value before the addition, so anything above 0 means that another run
    // is still inside.
    if (shared_->running.fetch_add(1) > 0) shared_->overlaps.fetch_add(1);
    // The pause keeps each run inside long enough for a missing lock to show as an overlap.
    std::this_thread::sleep_for(20ms);
    // The counters are settled before the throw and the error return, so a failed run is counted
    // and does not look as if it were still going on.
    shared_->running.fetch_sub(1);
    shared_->runs.fetch_add(1);
    if (throws_) throw std::runtime_error("model run failed");
    if (samples.empty()) return Error("offline speaker diarization failed");
    // The middle segment has no length and is dropped later, so the raw count is 3 while two
    // segments reach the caller, with speakers 4 and 1 renumbered to 0 and 1.
    return EngineResult{2, 3, {{0.5f, 1.0f, 4}, {1.0f, 1.0f, 9}, {1.5f, 2.0f, 1}}};
  }

 private:
  int32_t rate_;
  std::shared_ptr<Shared> shared_;
  bool throws_;
};

TEST(EngineCell, AFailedCreationStoresNothingAndIsTriedAgain) {
  auto shared = std::make_shared<FakeEngine::Shared>();
  int calls = 0;
  // The factory goes through three outcomes in turn: an error, an engine with the wrong rate, and
  // a usable engine.
  EngineCell cell([&]() -> Result<std::unique_ptr<Engine>> {
    ++calls;
    if (calls == 1) return Error("no network").context("download segmentation model");
    if (calls == 2) return std::unique_ptr<Engine>(new FakeEngine(8000, shared));
    return std::unique_ptr<Engine>(new FakeEngine(16000, shared));
  });
  const std::vector<float> audio(1600, 0.1f);
  auto r = cell.process(audio);
  ASSERT_FALSE(r);
  // The added context becomes the message, in front of the original "no network".
  EXPECT_EQ(r.error().message(), "download segmentation model");
  r = cell.process(audio);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "segmentation model expects 8000 Hz, got 16000 Hz");
  // The 8000 Hz engine was created but not kept, which is why the next call asks the factory
  // again.
  EXPECT_FALSE(cell.created());

  test::StderrCapture err;
  r = cell.process(audio);
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(*r, (std::vector<FinalSegment>{{500, 1000, 0}, {1500, 2000, 1}}));
  // The log line gives the engine's own count of 3 segments, not the two that remain after
  // conversion.
  EXPECT_TRUE(err.contains("[diar-offline] 2 speakers, 3 segments\n")) << err.text();
  EXPECT_TRUE(cell.process(audio));
  EXPECT_EQ(calls, 3) << "the engine is created once and kept";
  // Two runs for four calls so far: the failed creation and the rate mismatch both ended before
  // the engine was run.
  EXPECT_EQ(shared->runs.load(), 2);

  r = cell.process({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "offline speaker diarization failed");
  EXPECT_TRUE(cell.process(audio)) << "a failed diarization leaves the engine usable";
}

TEST(EngineCell, ARateOfZeroIsAccepted) {
  auto shared = std::make_shared<FakeEngine::Shared>();
  EngineCell cell([&] { return Result<std::unique_ptr<Engine>>(std::unique_ptr<Engine>(new FakeEngine(0, shared))); });
  // A rate of 0 differs from 16000 as well, yet it must pass the check, unlike the 8000 in the
  // test above.
  EXPECT_TRUE(cell.process(std::vector<float>(16, 0.0f)));
}

TEST(EngineCell, ARunThatThrowsPoisonsTheLock) {
  auto shared = std::make_shared<FakeEngine::Shared>();
  EngineCell cell([&] {
    return Result<std::unique_ptr<Engine>>(std::unique_ptr<Engine>(new FakeEngine(16000, shared, true)));
  });
  auto r = cell.process(std::vector<float>(16, 0.0f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "offline speaker diarization failed");
  // The exception does not leave process(): its text becomes the cause below the same message that
  // a returned error has.
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"model run failed"});
  r = cell.process(std::vector<float>(16, 0.0f));
  ASSERT_FALSE(r);
  // After a throw the cell refuses further calls before they reach the engine, so the run count
  // stays at 1.
  EXPECT_EQ(r.error().message(), "offline diarizer lock");
  EXPECT_EQ(shared->runs.load(), 1);
}

TEST(EngineCell, SimultaneousCallsShareOneCreationAndTakeTurns) {
  auto shared = std::make_shared<FakeEngine::Shared>();
  std::atomic<int> creations{0};
  EngineCell cell([&] {
    creations.fetch_add(1);
    std::this_thread::sleep_for(50ms);  // long enough for every caller to arrive meanwhile
    return Result<std::unique_ptr<Engine>>(std::unique_ptr<Engine>(new FakeEngine(16000, shared)));
  });
  std::vector<std::thread> callers;
  // The threads only count their successes; the checks follow in the main thread after all of them
  // have been joined.
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      if (cell.process(std::vector<float>(160, 0.1f))) ok.fetch_add(1);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(creations.load(), 1);
  // Creation is shared but the runs are not: six calls make six diarizations, one after another.
  EXPECT_EQ(shared->runs.load(), 6);
  EXPECT_EQ(shared->overlaps.load(), 0) << "one diarization at a time";
}

}  // namespace
}  // namespace orvelle::offline
