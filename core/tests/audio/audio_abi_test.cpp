// The capture functions through the C bridge, as the interface calls them, with no sound server:
// start failures are recorded, not returned, and the level streams end at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/abi_client.h"

namespace orvelle::test {
namespace {

// The constructor runs before the test body, so the address is set before the first call through
// the bridge. The final 1 overwrites a value inherited from the environment, which could bring in
// real devices and change the messages expected below.
class AudioAbi : public ::testing::Test {
 protected:
  // A server address where nothing listens: no devices at all.
  AudioAbi() { ::setenv("PULSE_SERVER", "unix:/nonexistent/orvelle/native", 1); }

  // This helper returns a value, so it cannot use the ASSERT macros, which need a void function. A
  // failed call gives JSON null, which would equal an expected nullptr, but the EXPECT checks have
  // already failed the test by then.
  static json ok(const std::string& fn, const json& args = json::array()) {
    Reply r = Core::get().call(fn, args);
    EXPECT_TRUE(r.arrived) << fn;
    EXPECT_TRUE(r.ok) << fn << ": " << r.text;
    return r.ok ? r.value() : json();
  }
};

TEST_F(AudioAbi, StartFailuresAreRecordedPerChannelAndEndTheLevelStream) {
  // The braces build a one-element JSON array, the argument list. Null is right only while no
  // start has failed on this core, since nothing below resets the record.
  EXPECT_EQ(ok("api::audio::capture_error", {"selfSpeaker"}), nullptr);
  EXPECT_EQ(ok("api::audio::capture_error", {"others"}), nullptr);

  const struct {
    const char* fn;
    const char* tag;
    const char* message;
  } cases[] = {{"api::audio::start_microphone", "selfSpeaker", "no default input device available"},
               {"api::audio::start_loopback", "others", "no output device available"}};
  for (const auto& c : cases) {
    auto s = Core::get().stream(c.fn);
    const Reply r = s->wait_reply();
    ASSERT_TRUE(r.arrived) << c.fn;
    EXPECT_TRUE(r.ok) << r.text;
    // A start that failed still replies with a plain null, so the ended stream and capture_error
    // are what reveal the failure.
    EXPECT_EQ(r.text, "null");
    EXPECT_TRUE(s->wait_end()) << c.fn;
    EXPECT_TRUE(s->events().empty());
    EXPECT_EQ(ok("api::audio::capture_error", {c.tag}), c.message);
  }
  EXPECT_EQ(ok("api::audio::list_input_devices"), json::array());
  EXPECT_EQ(ok("api::audio::stop_capture"), nullptr);
  EXPECT_EQ(ok("api::audio::stop_capture_tag", {"others"}), nullptr);
  EXPECT_EQ(ok("api::audio::set_session_clock", {59189}), nullptr);
  // Stopping does not clear the record.
  EXPECT_EQ(ok("api::audio::capture_error", {"selfSpeaker"}), "no default input device available");
  EXPECT_EQ(ok("api::audio::capture_error", {"others"}), "no output device available");
}

TEST_F(AudioAbi, MalformedCallsFailNamingTheArgument) {
  const struct {
    const char* fn;
    const char* args;
    const char* text;
  } cases[] = {
      {"api::audio::capture_error", R"(["everyone"])",
       "api::audio::capture_error: argument 1 (`tag`): expected \"selfSpeaker\" or \"others\", got \"everyone\""},
      {"api::audio::stop_capture_tag", "[]", "api::audio::stop_capture_tag takes 1 argument, got 0"},
      {"api::audio::start_microphone", "[1]", "api::audio::start_microphone takes 0 arguments, got 1"},
  };
  for (const auto& c : cases) {
    // The arguments go in as raw JSON text: one unknown tag, one argument too few and one too
    // many. Arguments are numbered from 1 in the messages.
    const Reply r = Core::get().call_raw(c.fn, c.args);
    ASSERT_TRUE(r.arrived) << c.fn;
    EXPECT_FALSE(r.ok) << c.fn;
    EXPECT_EQ(r.text, c.text);
  }
}

TEST_F(AudioAbi, DescribesTheCaptureFunctions) {
  const std::string d = Core::get().interface_description();
  for (const char* line :
       {"api::audio::capture_error(tag:SpeakerTag)->opt<str>\n", "api::audio::list_input_devices()->list<str>\n",
        "api::audio::start_loopback(sink:sink<AudioLevel{tag:SpeakerTag,level:f32}>)->()\n",
        "api::audio::start_microphone(sink:sink<AudioLevel{tag:SpeakerTag,level:f32}>)->()\n",
        "api::audio::stop_capture()->()\n", "api::audio::stop_capture_tag(tag:SpeakerTag)->()\n",
        "api::audio::set_session_clock(ms:u64)->()\n"}) {
    // Each line is searched for on its own, so their order is free. The trailing newline pins the
    // end of the return type.
    EXPECT_NE(d.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace orvelle::test
