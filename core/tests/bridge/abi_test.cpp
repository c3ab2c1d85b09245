// The bridge as the interface sees it: liborvelle_core.so opened by path.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "orvelle/bridge.h"
#include "support/abi_client.h"
#include "support/temp_home.h"

namespace orvelle::test {
namespace {

// Compares the hash the loaded library reports with the constant compiled in from the header. On a
// mismatch the message prints the value to put in the header and the interface description, so a
// changed signature shows up here first.
TEST(BridgeAbi, InterfaceHashMatchesThisHeader) {
  Core& core = Core::get();
  EXPECT_EQ(core.interface_hash(), ORVELLE_CORE_INTERFACE_HASH)
      << "The interface changed: set ORVELLE_CORE_INTERFACE_HASH in core/include/orvelle/bridge.h to "
      << core.interface_hash() << "\n"
      << core.interface_description();
  // The hash is a text of sixteen characters, whatever the length of the description.
  EXPECT_EQ(core.interface_hash().size(), 16u);
}

TEST(BridgeAbi, GreetAndInitApp) {
  Core& core = Core::get();
  Reply r = core.call("api::simple::greet", json::array({"Parlivo"}));
  ASSERT_TRUE(r.arrived);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value(), "Hello, Parlivo!");
  // A function with no result still replies, and its reply text is the JSON word null.
  r = core.call("api::simple::init_app");
  ASSERT_TRUE(r.arrived);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
}

// Takes one broken call through each stage in turn: finding the function, parsing the text,
// checking that it is a list, counting the arguments, then decoding them one at a time.
TEST(BridgeAbi, MalformedCallsFailWithClearMessages) {
  TempHome home;
  Core& core = Core::get();
  struct Case {
    const char* function;
    const char* args;
    std::string error;
  };
  // Argument numbers in the errors count from 1. In the save_transcript case the 5 stands at index
  // 6 of the list, so it is reported as argument 7.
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
    // rfind with position 0 matches only at the start, so this is a prefix test. It leaves room
    // for what follows, such as the JSON reader's own account of where the text broke off.
    EXPECT_EQ(r.text.rfind(c.error, 0), 0u) << "got: " << r.text;
  }
}

// Gives balanced lists with nothing inside: nested(3) is [[[]]]. The text is twice as long as the
// depth.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Code that recursed once per level could run out of stack on such arguments, so the depth has to
// be refused before a value is decoded or quoted. The reply must name the function and the
// argument at fault.
TEST(BridgeAbi, DeeplyNestedArgumentsAreRefusedByNameWithoutACrash) {
  TempHome home;
  Core& core = Core::get();
  struct Case {
    const char* function;
    // A function rather than a fixed text, because the same case is built again around the deep
    // value for both depths.
    std::function<std::string(const std::string& deep)> args;
    std::string error;
  };
  // The last case carries its deep JSON inside a string argument. Brackets in a string do not
  // count towards the depth of the argument list, so the call gets through and the function's own
  // parsing refuses it. That is why its error names no argument.
  const Case cases[] = {
      {"api::storage::begin_session", [](const std::string& d) { return "[" + d + "]"; },
       "api::storage::begin_session: argument 1 (`title`): nested deeper than 64 levels"},
      // A channel argument quotes what it got in its error: it never sees such a value.
      {"api::storage::delete_transcript", [](const std::string& d) { return "[1, " + d + ", 0]"; },
       "api::storage::delete_transcript: argument 2 (`tag`): nested deeper than 64 levels"},
      {"api::storage::save_transcript",
       [](const std::string& d) { return "[1, \"others\", 0, 0, \"a\", \"b\", null, {\"x\": " + d + "}, null]"; },
       "api::storage::save_transcript: argument 8 (`speakerName`): nested deeper than 64 levels"},
      {"api::diarize::import_voiceprints",
       [](const std::string& d) { return json::array({"{\"voiceprints\": " + d + "}"}).dump(); },
       "JSON nested deeper than 64 levels"},
  };
  // Both depths are far past the limit of 64. The larger one makes a text of two million brackets.
  for (size_t depth : {size_t{10'000}, size_t{1'000'000}}) {
    const std::string deep = nested(depth);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.function) + " at depth " + std::to_string(depth));
      // Kept in a variable so that the pointer from c_str() stays valid during the call.
      const std::string args = c.args(deep);
      Reply r = core.call_raw(c.function, args.c_str(), 30s);
      ASSERT_TRUE(r.arrived);
      EXPECT_FALSE(r.ok);
      // Only the first line is compared. Where there is no line break, find gives npos and substr
      // keeps the whole text.
      EXPECT_EQ(r.text.substr(0, r.text.find('\n')), c.error);
      EXPECT_LT(r.text.size(), 400u) << "the error quotes none of the value";
    }
  }
  // The core is still there and answers.
  Reply r = core.call("api::simple::greet", json::array({"again"}));
  // A plain call after the refusals shows that they left the library able to work.
  EXPECT_TRUE(r.ok);
}

// A caller may pass a value of any size, and the error must not grow with it. One million
// characters go in as an argument, as a function name and as unparsable text.
TEST(BridgeAbi, ErrorTextsQuoteOnlyAShortPrefixOfAValue) {
  TempHome home;
  Core& core = Core::get();
  const std::string big(1'000'000, 'x');
  struct Case {
    std::string function;
    std::string args;
    std::string error;
  };
  // A quoted value is cut after 40 characters, an unknown function name after 80: the 11 of
  // "api::nope::" plus 69 of the x's. A list is named by its kind and its items are not shown.
  const Case cases[] = {
      {"api::storage::delete_transcript", json::array({1, big, 0}).dump(),
       "api::storage::delete_transcript: argument 2 (`tag`): expected \"selfSpeaker\" or \"others\", got \"" +
           std::string(40, 'x') + "\u2026\""},
      {"api::storage::delete_transcript", "[1, [\"others\"], 0]",
       "api::storage::delete_transcript: argument 2 (`tag`): expected \"selfSpeaker\" or \"others\", got a list"},
      {"api::nope::" + big, "[]", "unknown function `api::nope::" + std::string(69, 'x') + "\u2026`"},
  };
  for (const auto& c : cases) {
    Reply r = core.call_raw(c.function.c_str(), c.args.c_str());
    ASSERT_TRUE(r.arrived);
    EXPECT_FALSE(r.ok);
    // Compares the whole text, so anything after the shortened quotation would fail the test.
    EXPECT_EQ(r.text, c.error);
  }
  // An unterminated text: the reader's message is cut short too.
  const std::string open_text = "[\"" + big;
  Reply r = core.call_raw("api::storage::begin_session", open_text.c_str());
  ASSERT_TRUE(r.arrived);
  EXPECT_EQ(r.text.rfind("api::storage::begin_session: arguments are not valid JSON: ", 0), 0u)
      << r.text.substr(0, 200);
  EXPECT_LT(r.text.size(), 400u);
}

// Starts 200 calls before waiting for the first, half to greet and half to list_sessions, so that
// replies and stream ends can overlap.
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
  // The waits above return once a first reply and a first end have come. The pause gives a second
  // one time to arrive, so that the counts below can catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& c : calls) {
    EXPECT_EQ(c->reply_calls(), 1);
    EXPECT_EQ(c->end_calls(), 1);
  }
}

}  // namespace
}  // namespace orvelle::test
