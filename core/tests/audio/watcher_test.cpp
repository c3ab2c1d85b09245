// The watcher over the fake device layer, with short timings: rebinding to a new default output
// with the kept level sink, staying put after a fallback, and stops that win over a rebind.
#include <gtest/gtest.h>

#include <thread>

#include "helpers/capture_fixture.h"

namespace orvelle::test {
namespace {

using audio::FakeDeviceSpec;

// The first value is the watch interval, the second the wait between stopping the old capture and
// starting the new one. The tests of that wait raise the second to 1000 ms.
constexpr audio::CaptureTiming kFast{20ms, 10ms, std::chrono::seconds(5)};

// Two working outputs with the speakers as default. The order of adding matters for the tests of
// the fallback, which goes through the other devices.
class Watcher : public CaptureFixture {
 protected:
  Watcher() {
    host_->add_device(output_device("spk", "Speakers", speaker_config()));
    host_->add_device(output_device("hp", "Headphones", speaker_config()));
    host_->set_default_output("spk");
  }
  // Replaces the device's description by one that cannot be captured. Called before a start it
  // forces a fallback; called afterwards it spoils the next attempt.
  void fail(const std::string& id, const std::string& name) {
    FakeDeviceSpec d = output_device(id, name, speaker_config());
    d.build_error = "cannot tap";
    host_->update_device(d);
  }
  // Several watch intervals.
  static void let_it_watch() { std::this_thread::sleep_for(300ms); }
};

TEST_F(Watcher, RebindsToTheNewDefaultOutputKeepingTheLevelStream) {
  auto cap = make(kFast);
  auto sink = make_sink();
  cap->start_channel(SpeakerTag::Others, sink.ref);
  sink.ref.reset();
  testing::internal::CaptureStderr();
  host_->set_default_output("hp");
  const bool rebound = eventually([&] { return cap->loopback_device() == "Headphones"; }, 10s);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rebound) << err;
  EXPECT_NE(err.find("[loopback] output changed Speakers -> Headphones; rebinding\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[loopback] capturing from Headphones\n"), std::string::npos) << err;
  // The old stream has to go as well; a leftover would feed the same channel from two devices.
  EXPECT_TRUE(host_->wait_live("spk", 0, 5s));
  EXPECT_EQ(host_->live_streams("hp"), 1u);
  EXPECT_FALSE(sink.log->ended());
  ASSERT_EQ(deliver_speaker("hp"), 1u);
  EXPECT_EQ(sink.log->count(), 1u);
  // Capturing the default again, it stays put.
  let_it_watch();
  // Counts streams ever built, not those alive now. A capture torn down and rebuilt on the same
  // device would still show one live stream.
  EXPECT_EQ(host_->built_streams("hp"), 1u);
}

TEST_F(Watcher, StaysIdleAfterTheSystemAudioChannelIsStopped) {
  auto cap = make(kFast);
  auto sink = make_sink();
  cap->start_channel(SpeakerTag::Others, sink.ref);
  sink.ref.reset();
  cap->stop_tag(SpeakerTag::Others);
  host_->set_default_output("hp");
  let_it_watch();
  EXPECT_EQ(host_->built_streams("hp"), 0u);
  EXPECT_FALSE(cap->running(SpeakerTag::Others));
  EXPECT_FALSE(sink.log->ended());  // the interface's level stream stays open
}

TEST_F(Watcher, AfterAFallbackItRebindsOnlyWhenTheDefaultChanges) {
  fail("spk", "Speakers");
  // Added after the headphones, so the fallback comes to the headphones first and the USB device
  // stays free as the later default.
  host_->add_device(output_device("usb", "USB Audio", speaker_config()));
  auto cap = make(kFast);
  testing::internal::CaptureStderr();
  cap->start_channel(SpeakerTag::Others, make_sink().ref);
  ASSERT_EQ(cap->loopback_device(), "Headphones");  // the first device that works
  let_it_watch();
  std::string err = testing::internal::GetCapturedStderr();
  // The captured device and the default differ here for good. The watcher must not take that
  // difference alone as a change, or it would rebind at every check.
  EXPECT_EQ(host_->built_streams("hp"), 1u) << err;  // not torn down and rebuilt every interval
  EXPECT_EQ(count_lines(err, "[loopback] output changed"), 0u) << err;

  testing::internal::CaptureStderr();
  host_->set_default_output("usb");
  const bool rebound = eventually([&] { return cap->loopback_device() == "USB Audio"; }, 10s);
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rebound) << err;
  // The line names the device that was being captured, not the speakers, which were the default
  // before.
  EXPECT_EQ(count_lines(err, "[loopback] output changed Headphones -> USB Audio; rebinding"), 1u) << err;
}

TEST_F(Watcher, AFailedRebindLeavesItIdleUntilTheNextStart) {
  auto cap = make(kFast);
  auto sink = make_sink();
  cap->start_channel(SpeakerTag::Others, sink.ref);
  sink.ref.reset();
  // Both devices are spoiled after the start, so neither the new default nor a fallback to the old
  // one can succeed.
  fail("spk", "Speakers");
  fail("hp", "Headphones");
  testing::internal::CaptureStderr();
  host_->set_default_output("hp");
  const bool stopped = eventually([&] { return !cap->loopback_device().has_value(); }, 10s);
  let_it_watch();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped) << err;
  // One line after several more intervals: the failed rebind is not tried again.
  EXPECT_EQ(count_lines(err, "[loopback] output changed"), 1u) << err;
  EXPECT_EQ(count_lines(err, "[loopback] Headphones failed: build input stream"), 1u) << err;
  EXPECT_EQ(count_lines(err, "[loopback] start failed"), 0u) << err;  // the watcher records nothing
  EXPECT_EQ(cap->capture_error(SpeakerTag::Others), std::nullopt);
  EXPECT_FALSE(cap->running(SpeakerTag::Others));
  EXPECT_FALSE(sink.log->ended());
}

TEST_F(Watcher, AStopDuringTheRebindWaitWins) {
  const struct {
    const char* what;
    std::function<void(audio::Capture&)> stop;
  } cases[] = {
      {"stop_all", [](audio::Capture& c) { c.stop_all(); }},
      {"stop_tag others", [](audio::Capture& c) { c.stop_tag(SpeakerTag::Others); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before left the headphones as default, so each round sets the speakers again
    // before it starts.
    host_->set_default_output("spk");
    // The long wait of 1000 ms gives the test time to place its stop between the end of the old
    // stream and the start of the new one.
    auto cap = make({20ms, 1000ms, std::chrono::seconds(5)});
    cap->start_channel(SpeakerTag::Others, make_sink().ref);
    testing::internal::CaptureStderr();
    host_->set_default_output("hp");
    // The watcher has stopped capture and waits before starting on the new default.
    ASSERT_TRUE(host_->wait_live("spk", 0, 10s));
    c.stop(*cap);
    // Longer than the rebind wait, so a start that was still to come would have happened by now.
    std::this_thread::sleep_for(1500ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err, "[loopback] output changed"), 1u) << err;
    // The count runs over both rounds, so it also shows that the first round built nothing late.
    EXPECT_EQ(host_->built_streams("hp"), 0u) << err;
    EXPECT_FALSE(cap->running(SpeakerTag::Others));
    EXPECT_EQ(cap->loopback_device(), std::nullopt);
  }
}

TEST_F(Watcher, AStartDuringTheRebindWaitIsNotUndone) {
  auto cap = make({20ms, 1000ms, std::chrono::seconds(5)});
  cap->start_channel(SpeakerTag::Others, make_sink().ref);
  host_->set_default_output("hp");
  ASSERT_TRUE(host_->wait_live("spk", 0, 10s));
  auto fresh = make_sink();
  // This start falls into the watcher's wait and goes to the new default at once. When the wait
  // ends, the watcher has to find the channel running and leave it alone.
  cap->start_channel(SpeakerTag::Others, fresh.ref);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(host_->built_streams("hp"), 1u);  // the caller's start, not a second one
  EXPECT_EQ(host_->live_streams("hp"), 1u);
  // Here the test keeps its reference, to compare it: the sink of the caller's start must remain,
  // not the earlier one the watcher had kept for its rebind.
  EXPECT_EQ(cap->loopback_sink(), fresh.ref);
  EXPECT_EQ(cap->loopback_device(), "Headphones");
}

}  // namespace
}  // namespace orvelle::test
