// A provider entry (stream/provider.h) is all the bridge needs of a provider: its start call is
// registered from the entry alone.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "api/stream.h"

namespace orvelle {
namespace {

// Registers a made-up provider with the bridge and calls it with JSON arguments, so that turning
// an entry into a start call is tested without a network. The call parses the arguments and passes
// them with a line sink to the provider's start, which records them and sends its lines back as
// events. Entries that don't fit are turned down at compile time, arguments that don't fit at the
// call.
struct Heard {
  std::string address;
  uint32_t depth = 0;
  SpeakerTag channel = SpeakerTag::SelfSpeaker;
};

std::vector<Heard>& heard() {
  static std::vector<Heard> calls;
  return calls;
}

// Sends `depth` lines and lets go of the sink at once.
struct FakeProvider {
  static constexpr std::string_view start_function = "test::start_fake";
  static constexpr std::array<std::string_view, 2> settings = {"address", "depth"};
  // Each settings name belongs to the parameter at the same place; the channel and the sink come
  // after them and have no name here. All lines go out before the return.
  static Status start(std::string address, uint32_t depth, SpeakerTag channel, stream::LineSink sink) {
    heard().push_back({address, depth, channel});
    for (uint32_t i = 0; i < depth; ++i) sink.add(address + "#" + std::to_string(i));
    return {};
  }
};

// Entries that do not fit: a settings name too few, and a start without the line sink.
struct MissingName {
  static constexpr std::string_view start_function = "test::missing_name";
  static constexpr std::array<std::string_view, 1> settings = {"address"};
  static Status start(std::string, uint32_t, SpeakerTag, stream::LineSink) { return {}; }
};
// The one name matches the one setting, so the lacking sink is all that keeps this entry from
// fitting.
struct NoSink {
  static constexpr std::string_view start_function = "test::no_sink";
  static constexpr std::array<std::string_view, 1> settings = {"address"};
  static Status start(std::string, SpeakerTag) { return {}; }
};
static_assert(stream::RecognitionProvider<FakeProvider>);
static_assert(!stream::RecognitionProvider<MissingName>);
static_assert(!stream::RecognitionProvider<NoSink>);

struct Collected {
  std::vector<std::string> events;
  int ends = 0;
};

TEST(ProviderSeam, AnEntryBecomesAStartCallWithItsSettingsTheChannelAndTheLines) {
  bridge::Registry r;
  api::stream::add_provider<FakeProvider>(r);
  EXPECT_EQ(r.description(), "test::start_fake(address:str,depth:u32,channel:SpeakerTag,sink:sink<str>)->()\n");
  const auto* e = r.find("test::start_fake");
  ASSERT_TRUE(e && e->streaming);
  // The sink is no JSON argument: it shows in the description but not among these names, and a
  // full call has three arguments.
  EXPECT_EQ(e->arg_names, (std::vector<std::string>{"address", "depth", "channel"}));

  Collected got;
  // The callbacks write to `got` through a bare pointer, so it is declared before the sink and
  // outlives it.
  auto sink = std::make_shared<bridge::EventSink>(
      [](void* u, const char* j) { static_cast<Collected*>(u)->events.emplace_back(j); },
      [](void* u) { static_cast<Collected*>(u)->ends++; }, &got);
  const bridge::Outcome out = e->invoke(bridge::json::parse(R"(["wss://a",2,"others"])"), sink);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "null");
  sink.reset();  // the provider let go already: the stream ends with the caller's hold
  EXPECT_EQ(got.ends, 1);
  EXPECT_EQ(got.events, (std::vector<std::string>{R"("wss://a#0")", R"("wss://a#1")"}));
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].address, "wss://a");
  EXPECT_EQ(heard()[0].depth, 2u);
  EXPECT_EQ(heard()[0].channel, SpeakerTag::Others);

  struct Case {
    const char* args;
    const char* error;
  };
  const Case refused[] = {
      {R"(["wss://a",2])", "test::start_fake takes 3 arguments, got 2"},
      {R"(["wss://a",-1,"others"])",
       "test::start_fake: argument 2 (`depth`): expected an unsigned 32-bit integer, got -1"},
      {R"(["wss://a",2,"me"])",
       R"(test::start_fake: argument 3 (`channel`): expected "selfSpeaker" or "others", got "me")"},
  };
  // A null sink will do, since each of these calls is refused before the provider starts.
  for (const auto& c : refused) {
    const bridge::Outcome no = e->invoke(bridge::json::parse(c.args), nullptr);
    EXPECT_FALSE(no.ok) << c.args;
    EXPECT_EQ(no.text, c.error) << c.args;
  }
  EXPECT_EQ(heard().size(), 1u) << "a refused call starts nothing";
}

}  // namespace
}  // namespace orvelle
