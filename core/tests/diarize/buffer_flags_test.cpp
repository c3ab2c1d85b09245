// The session buffer, the environment switches and the message plumbing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "diarize/channel.h"
#include "diarize/flags.h"
#include "diarize/session_buffer.h"

namespace orvelle::diarize {
namespace {

using namespace std::chrono_literals;

// Checks, each on its own, the 16-bit sample store, the rules and caching of two environment
// switches, and the queue and one-shot channels that carry messages between threads. The buffer
// tests append floats and compare what is read back with values worked out in the test. The
// channel tests destroy senders and receivers on purpose, since their lifetimes decide when a wait
// ends or a send fails. The caching test needs its own reads to be the first in the process: an
// earlier call to offline_enabled() or diar_log() would fix the values before it sets the
// environment.
TEST(SessionBuffer, StoresSixteenBitsAndReadsThemBack) {
  struct Case {
    float in;
    int16_t stored;
  };
  // Input is limited to -1..1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5 and is
  // stored as 16383, and -0.5 gives -16383. NaN is stored as 0.
  const Case cases[] = {
      {0.0f, 0},         {1.0f, 32767},     {-1.0f, -32767},    {2.5f, 32767},
      {-7.0f, -32767},   {0.5f, 16383},     {-0.5f, -16383},    {0.99999f, 32766},
      {1.5f / 32767, 1}, {0.9f / 32767, 0}, {-0.9f / 32767, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  SessionBuffer buf;
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(c.in);
  buf.append(in);
  const auto out = buf.floats(0, buf.size());
  ASSERT_EQ(out.size(), std::size(cases));
  for (size_t i = 0; i < out.size(); ++i) {
    // 3.0517578125e-05 is exactly 1/32768, a power of two, so the floats can be compared for
    // equality without a tolerance.
    EXPECT_EQ(out[i], static_cast<float>(cases[i].stored) * 3.0517578125e-05f) << "value " << cases[i].in;
  }
  EXPECT_EQ(out[1], 32767.0f / 32768.0f) << "read back with 1/32768, stored with 32767";
}

TEST(SessionBuffer, CapsAtItsLimitAcrossBlocks) {
  // The cap falls inside the third block. Each ramp is one block and 7 samples, so two of them
  // leave room for 86 samples and the third append is kept in part.
  const uint64_t cap = SessionBuffer::kBlockSamples * 2 + 100;
  SessionBuffer buf(cap);
  std::vector<float> ramp(SessionBuffer::kBlockSamples + 7);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 1000) / 1000.0f;
  buf.append(ramp);
  buf.append(ramp);
  EXPECT_EQ(buf.size(), 2 * ramp.size());
  buf.append(ramp);
  EXPECT_EQ(buf.size(), cap) << "samples beyond the cap are not kept";
  buf.append(ramp);
  EXPECT_EQ(buf.size(), cap);
  const uint64_t b = SessionBuffer::kBlockSamples;
  // The range also crosses the seam between two appends: the second ramp starts at b + 7, so the
  // last two samples are ramp[0] and ramp[1]. The modulo below accounts for that.
  const auto across = buf.floats(b - 2, b + 9);  // across the first block boundary
  for (uint64_t i = 0; i < across.size(); ++i) {
    const uint64_t at = b - 2 + i;
    const float src = ramp[at % ramp.size()];
    EXPECT_EQ(across[i], static_cast<float>(static_cast<int16_t>(src * 32767.0f)) / 32768.0f) << at;
  }
  EXPECT_TRUE(buf.floats(5, 5).empty());
}

TEST(SessionBuffer, MillisecondsToIndex) {
  EXPECT_EQ(SessionBuffer::index_of_ms(0), 0u);
  EXPECT_EQ(SessionBuffer::index_of_ms(-5), 0u);
  EXPECT_EQ(SessionBuffer::index_of_ms(1500), 24000u);
  // There are 16 samples to a millisecond, and this product does not fit in 64 bits. In unsigned
  // arithmetic it wraps to 2^64 - 16, which is well defined; a signed multiplication would
  // overflow.
  EXPECT_EQ(SessionBuffer::index_of_ms(std::numeric_limits<int64_t>::max()),
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) * 16);
}

TEST(Flags, ValueRules) {
  struct Case {
    std::optional<std::string> value;
    bool offline, log;
  };
  // The switches differ only when unset: offline is then on and the log off. A set value turns
  // both off if it is empty or exactly "0"; it is neither trimmed nor read as a number, so "00"
  // and " 0" count as on.
  const Case cases[] = {
      {std::nullopt, true, false}, {"", false, false},  {"0", false, false}, {"1", true, true},
      {"false", true, true},       {"off", true, true}, {"00", true, true},  {" 0", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offline_flag_value(c.value), c.offline) << c.value.value_or("<unset>");
    EXPECT_EQ(log_flag_value(c.value), c.log) << c.value.value_or("<unset>");
  }
}

TEST(Flags, ReadOncePerProcess) {
  ::setenv("ORVELLE_DIAR_OFFLINE", "0", 1);
  ::setenv("ORVELLE_DIAR_LOG", "\xff", 1);  // not valid UTF-8: as if unset
  EXPECT_FALSE(offline_enabled());
  EXPECT_FALSE(diar_log());
  ::setenv("ORVELLE_DIAR_OFFLINE", "1", 1);
  ::setenv("ORVELLE_DIAR_LOG", "1", 1);
  // The environment now says "1" for both, yet the answers stay as they were, because the first
  // read is kept for the life of the process.
  EXPECT_FALSE(offline_enabled());
  EXPECT_FALSE(diar_log());
}

TEST(Channel, DeliversInOrderAndClosesWithTheLastSender) {
  auto [tx, rx] = Channel<int>::make();
  std::thread producer([tx2 = tx] {
    for (int i = 0; i < 1000; ++i) tx2.send(i);
  });
  producer.join();
  { auto moved = std::move(tx); }
  // Both senders are gone before the first recv(), and still the queued values come out in order.
  // Closing shows only once the queue is empty.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.recv(), i);
  EXPECT_EQ(rx.recv(), std::nullopt) << "every sender gone and the queue drained";
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto pair = Channel<OneShot<int>::Sender>::make();
  auto tx = pair.first;
  auto [reply, answer] = OneShot<int>::make();
  {
    auto rx = std::move(pair.second);
    ASSERT_TRUE(tx.send(std::move(reply)));
  }
  // Dropping the receiver dropped the queued reply sender: the waiter learns at once.
  EXPECT_EQ(answer.wait_for(10s), std::nullopt);
  auto [r2, a2] = OneShot<int>::make();
  EXPECT_FALSE(tx.send(std::move(r2)));
}

TEST(OneShot, ValueTimeOutAndLateReply) {
  {
    auto [tx, rx] = OneShot<int>::make();
    std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(7)); });
    // The thread may send before or after this wait begins, and the value has to arrive either
    // way.
    EXPECT_EQ(rx.wait_for(10s), 7);
    t.join();
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    // Timing out gives up the one-shot for good, so the send below fails although `rx` is still in
    // scope.
    EXPECT_EQ(rx.wait_for(20ms), std::nullopt);
    EXPECT_FALSE(tx.send(8)) << "the caller stopped waiting: the late value is dropped";
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.wait_for(10s), std::nullopt) << "a dropped sender ends the wait at once";
  }
}

}  // namespace
}  // namespace orvelle::diarize
