// The bridge as the interface sees it: liborvelle_core.so opened by path.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvelle/bridge.h"
#include "support/abi_client.h"
#include "support/temp_home.h"

namespace orvelle::test {
namespace {

TEST(BridgeAbi, InterfaceHashMatchesThisHeader) {
  Core& core = Core::get();
  EXPECT_EQ(core.interface_hash(), ORVELLE_CORE_INTERFACE_HASH)
      << "The interface changed: set ORVELLE_CORE_INTERFACE_HASH in core/include/orvelle/bridge.h to "
      << core.interface_hash() << "\n"
      << core.interface_description();
  EXPECT_EQ(core.interface_hash().size(), 16u);
}

TEST(BridgeAbi, GreetAndInitApp) {
  Core& core = Core::get();
  Reply r = core.call("api::simple::greet", json::array({"Parlivo"}));
  ASSERT_TRUE(r.arrived);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value(), "Hello, Parlivo!");
  r = core.call("api::simple::init_app");
  ASSERT_TRUE(r.arrived);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
}

TEST(BridgeAbi, MalformedCallsFailWithClearMessages) {
  TempHome home;
  Core& core = Core::get();
  struct Case {
    const char* function;
    const char* args;
    std::string error;
  };
  const Case cases[] = {
      {"api::nope::missing", "[]", "unknown function `api::nope::missing`"},
      {nullptr, "[]", "no function named"},
      {"api::storage::begin_session", "[\"a\"", "api::storage::begin_session: arguments are not valid JSON"},
      {"api::storage::begin_session", "{\"title\":\"a\"}",
       "api::storage::begin_session: arguments must be a JSON list, got an object"},
      {"api::storage::begin_session", "[]", "api::storage::begin_session takes 1 argument, got 0"},
      {"api::storage::begin_session", "[5]",
       "api::storage::begin_session: argument 1 (`title`): expected text, got an integer"},
      {"api::storage::list_sessions", "[-1]",
       "api::storage::list_sessions: argument 1 (`limit`): expected an unsigned 32-bit integer, got -1"},
      {"api::storage::delete_transcript", "[1, \"self\", 0]",
       "api::storage::delete_transcript: argument 2 (`tag`): expected \"selfSpeaker\" or \"others\", got \"self\""},
      {"api::storage::save_transcript", "[1, \"others\", 0, 0, \"a\", \"b\", 5, null, null]",
       "api::storage::save_transcript: argument 7 (`speakerId`): expected text, got an integer"},
  };
  for (const auto& c : cases) {
    Reply r = core.call_raw(c.function, c.args);
    ASSERT_TRUE(r.arrived) << c.args;
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.text.rfind(c.error, 0), 0u) << "got: " << r.text;
  }
}

TEST(BridgeAbi, EveryCallRepliesExactlyOnceUnderLoad) {
  TempHome home;
  Core& core = Core::get();
  std::vector<std::shared_ptr<CallState>> calls;
  for (int i = 0; i < 200; ++i) {
    // Non-streaming functions given sink callbacks still reply once and end the sink once.
    calls.push_back(core.stream(i % 2 ? "api::simple::greet" : "api::storage::list_sessions",
                                i % 2 ? json::array({"x"}) : json::array({10})));
  }
  for (auto& c : calls) {
    Reply r = c->wait_reply();
    ASSERT_TRUE(r.arrived);
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(c->wait_end());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& c : calls) {
    EXPECT_EQ(c->reply_calls(), 1);
    EXPECT_EQ(c->end_calls(), 1);
  }
}

}  // namespace
}  // namespace orvelle::test
