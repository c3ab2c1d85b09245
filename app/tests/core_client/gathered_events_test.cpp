// Events of a gathering sink, fed from another thread as the core feeds them: all of them in
// order, in few deliveries while they keep coming, the first of a quiet spell at once, the end last.
#include "core_client/gathered_events.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

using namespace parlivo;

namespace {

struct Recording final : CoreSink {
  QElapsedTimer clock;
  std::vector<std::pair<QByteArray, qint64>> events;  // event, ms it arrived
  bool ended = false;
  size_t eventsBeforeEnd = 0;
  Recording() { clock.start(); }
  void onEvent(const QByteArray& json) override {
    EXPECT_FALSE(ended) << "an event after the end";
    events.emplace_back(json, clock.elapsed());
  }
  void onEnd() override {
    ended = true;
    eventsBeforeEnd = events.size();
  }
};

// Feeds `n` events of `sink`, `everyMs` apart, on a thread of its own, then the end; the test's thread
// runs the event loop meanwhile.
void feed(GatheredEvents& g, const std::shared_ptr<Recording>& sink, int n, int everyMs) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    for (int i = 0; i < n; ++i) {
      g.add(sink, QByteArray::number(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    g.end(sink);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  t.join();
}

}  // namespace

TEST(GatheredEvents, ASteadyStreamComesInOrderInAFewDeliveriesAndTheEndLast) {
  auto sink = std::make_shared<Recording>();
  auto g = std::make_shared<GatheredEvents>(100);
  QElapsedTimer fed;
  fed.start();
  feed(*g, sink, 60, 5);
  const qint64 feedMs = fed.elapsed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sink->ended; }, 2000));
  ASSERT_EQ(sink->events.size(), 60u);
  EXPECT_EQ(sink->eventsBeforeEnd, 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(sink->events[size_t(i)].first, QByteArray::number(i));
  // A delivery takes all that waits: arrivals more than 30 ms apart start a new one.
  int deliveries = 1;
  for (size_t i = 1; i < sink->events.size(); ++i)
    if (sink->events[i].second - sink->events[i - 1].second > 30) ++deliveries;
  EXPECT_LE(deliveries, feedMs / 100 + 2) << "over " << feedMs << " ms";
  EXPECT_GE(deliveries, 2);
}

TEST(GatheredEvents, TheFirstEventOfAQuietSpellComesAtOnce) {
  auto sink = std::make_shared<Recording>();
  auto g = std::make_shared<GatheredEvents>(300);
  g->add(sink, "first");
  ASSERT_TRUE(QTest::qWaitFor([&] { return sink->events.size() == 1; }, 2000));
  EXPECT_LT(sink->events[0].second, 250);
  // The timer's turn finds nothing and ends the spell.
  QTest::qWait(700);
  const qint64 sentAt = sink->clock.elapsed();
  std::thread([&] { g->add(sink, "second"); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sink->events.size() == 2; }, 2000));
  EXPECT_LT(sink->events[1].second - sentAt, 250);
}

TEST(GatheredEvents, AnEndWithEventsStillWaitingDeliversThemFirst) {
  auto sink = std::make_shared<Recording>();
  auto g = std::make_shared<GatheredEvents>(5000);
  g->add(sink, "a");
  ASSERT_TRUE(QTest::qWaitFor([&] { return sink->events.size() == 1; }, 2000));
  // Within the spell: these wait for the timer, but the end comes first.
  g->add(sink, "b");
  g->add(sink, "c");
  g->end(sink);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sink->ended; }, 2000));
  ASSERT_EQ(sink->eventsBeforeEnd, 3u);
  EXPECT_EQ(sink->events[1].first, "b");
  EXPECT_EQ(sink->events[2].first, "c");
}

TEST(GatheredEvents, SinksThatShareAGatheringAreDeliveredInTheSameTurnsAndEndApart) {
  auto mic = std::make_shared<Recording>();
  auto loop = std::make_shared<Recording>();
  auto g = std::make_shared<GatheredEvents>(5000);
  g->add(mic, "m0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return mic->events.size() == 1; }, 2000));
  g->add(loop, "l0");
  g->add(mic, "m1");
  g->end(mic);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mic->ended; }, 2000));
  // The end of one sink delivered what waited for both; the other goes on.
  EXPECT_EQ(mic->eventsBeforeEnd, 2u);
  ASSERT_EQ(loop->events.size(), 1u);
  EXPECT_FALSE(loop->ended);
  g->add(loop, "l1");
  g->end(loop);
  ASSERT_TRUE(QTest::qWaitFor([&] { return loop->ended; }, 2000));
  EXPECT_EQ(loop->events.back().first, "l1");
}
