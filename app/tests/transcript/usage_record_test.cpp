// The recognition usage record: per-task maximum, commits on task start and finish, the 2 s
// debounced save with its member order, and the suspect rule.
#include <QJsonDocument>
#include <QJsonObject>
#include <limits>

#include "transcript_fixture.h"

namespace parlivo::testing {
namespace {

// Feeds recognition events to the transcript controller and checks the two places where usage
// shows: the running totals read from tc, and the JSON record saved in the preferences under the
// session's number. Reports of one speaker's task are reduced to their maximum, which is added to
// what earlier tasks committed; the two speakers' tasks are then summed. A save waits for 2 s
// without a new change, so a test has to move the fake clock with advance() before it reads
// record().
constexpr qint64 kMaxCount = std::numeric_limits<qint64>::max();

// The event name is a parameter because a task-started event can carry usage too, not just a
// result.
json usageEvent(const std::string& event, qint64 seconds, qint64 input = 0, qint64 output = 0) {
  return qwenEvent(event, {{"usage", {{"duration", seconds}, {"input_tokens", input}, {"output_tokens", output}}}});
}

class UsageTest : public TranscriptTest {
 protected:
  void report(qint64 seconds, SpeakerTag tag = kSelf, qint64 input = 0, qint64 output = 0) {
    feed(usageEvent("result-generated", seconds, input, output), tag);
  }
  // A missing key, a value that is not text, or broken JSON gives an empty object, whose members
  // read as 0. A match through this helper therefore also proves that the record was saved as
  // text.
  QJsonObject record(qint64 session = 7) const {
    return QJsonDocument::fromJson(prefs.values.value("usage." + QString::number(session)).toString().toUtf8())
        .object();
  }
};

// The limit for 291 s over 100 s and two channels is 100 × 2 × 1.15 + 60 = 290, so one second more
// is suspect. 120 s over 6 s is above its limit of 66.9 but still passes, because the total must
// also exceed 120. With the largest wall time and two channels the limit itself lies beyond
// qint64, so the product must not wrap.
TEST(UsageSuspectTest, SuspectRule) {
  struct Case {
    qint64 s, w;
    int ch;
    bool suspect;
  } cases[] = {
      {175, 100, 1, false},                       // exactly the limit
      {176, 100, 1, true},  {5000, 5, 1, false},  // under 6 s of wall clock: never
      {121, 50, 2, false},                        // 121 ≤ 50 × 2 × 1.15 + 60
      {121, 6, 1, true},    {120, 6, 1, false},   // not more than two minutes
      {176, 100, 0, true},                        // no channel counts as one
      {291, 100, 2, true},  {290, 100, 2, false},
      // counts at the end of the range are compared exactly too
      {kMaxCount, 6, 1, true},
      {kMaxCount, kMaxCount, 2, false},
      {kMaxCount, kMaxCount / 2, 1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UsageRecord::isSuspect(c.s, c.w, c.ch), c.suspect) << c.s << " " << c.w << " " << c.ch;
}

TEST_F(UsageTest, RunningUsageKeepsTheHighestReportAndCommitsWhenTheTaskFinishes) {
  report(10);
  report(25);
  report(18);
  EXPECT_EQ(tc.usageSeconds(), 25);
  // Finishing moves the 25 from the running maximum to the committed sum; counting it in both
  // would show 50.
  feed(qwenEvent("task-finished"), kSelf);
  EXPECT_EQ(tc.usageSeconds(), 25);
  feed(qwenEvent("task-started"), kSelf);
  report(5);  // a new task starts from zero
  EXPECT_EQ(tc.usageSeconds(), 30);
  // The other speaker has a separate running maximum, so 25 committed + 5 + 3 = 33.
  report(3, kOthers, 100, 20);
  EXPECT_EQ(tc.usageSeconds(), 33);
  EXPECT_EQ(tc.usageInputTokens(), 100);
  EXPECT_EQ(tc.usageOutputTokens(), 20);
}

TEST_F(UsageTest, TaskStartedCommitsWhatAnEndedTaskLeftBehind) {
  report(40);
  // The commit must come before the event's own usage is read: in the other order 2 would vanish
  // under the maximum of 40 and the total would stay 40.
  feed(usageEvent("task-started", 2), kSelf);  // commits 40, then the new task reports 2
  EXPECT_EQ(tc.usageSeconds(), 42);
  report(1);  // below the new task's 2: the highest stays
  EXPECT_EQ(tc.usageSeconds(), 42);
}

// A zero report raises no maximum, so it neither notifies nor starts the save timer; 5 s is well
// past the debounce.
TEST_F(UsageTest, ZeroReportsChangeNothing) {
  const int before = notifications;
  feed(qwenEvent("result-generated", {{"usage", {{"duration", 0}, {"input_tokens", 0}, {"output_tokens", 0}}}}), kSelf);
  EXPECT_EQ(notifications, before);
  advance(5000);
  EXPECT_EQ(prefs.writes, 0);
}

TEST_F(UsageTest, ReportsWithinASecondGiveOneWriteTwoSecondsAfterTheLast) {
  // Reports fall at 0, 200, 400, 600 and 800 ms, and each restarts the wait. The loop ends at
  // 1,000 ms, so 1,800 ms remain.
  for (int i = 1; i <= 5; ++i) {
    report(i * 2);
    advance(200);
  }
  advance(1799);  // 1,999 ms after the last report
  EXPECT_EQ(prefs.writes, 0);
  advance(1);
  EXPECT_EQ(prefs.writes, 1);
  EXPECT_EQ(record()["s"].toInteger(), 10);
  // Wall time is cut to whole seconds, not rounded: 2.8 s gives 2.
  EXPECT_EQ(record()["w"].toInteger(), 2);  // 2,800 ms since the first report
  EXPECT_EQ(record()["ch"].toInteger(), 1);
  advance(10'000);
  EXPECT_EQ(prefs.writes, 1);
}

TEST_F(UsageTest, RecordMembersInOrderAndTheSuspectFlag) {
  report(1, kSelf, 10, 1);
  advance(8000);
  report(200, kOthers, 300, 40);
  advance(2000);
  const QString text = prefs.values.value("usage.7").toString();
  // Compared as text because a parsed QJsonObject sorts its keys and would hide the order. The
  // flag is set since 201 exceeds 10 × 2 × 1.15 + 60 = 83.
  EXPECT_EQ(
      text,
      QStringLiteral(R"({"s":201,"in":310,"out":41,"w":10,"ch":2,"suspect":true,"t":%1})").arg(clock.nowEpochMs()));
  EXPECT_TRUE(tc.suspect());
}

TEST_F(UsageTest, ReportsBeyondAnyMeetingAddUpToTheLargestCountWithoutWrapping) {
  report(kMaxCount - 10, kSelf, kMaxCount, 1);
  feed(qwenEvent("task-finished"), kSelf);
  feed(qwenEvent("task-started"), kSelf);
  // The committed kMaxCount - 10 plus 1000 would overflow, so the sum has to stop at the maximum.
  report(1000, kSelf, 5, 1);
  report(kMaxCount, kOthers, 1, kMaxCount);
  EXPECT_EQ(tc.usageSeconds(), kMaxCount);
  EXPECT_EQ(tc.usageInputTokens(), kMaxCount);
  EXPECT_EQ(tc.usageOutputTokens(), kMaxCount);
  feed(qwenEvent("task-finished"), kSelf);
  EXPECT_EQ(tc.usageSeconds(), kMaxCount);
  advance(2000);
  // The check uses toInteger() because a double cannot hold this value exactly.
  EXPECT_EQ(record()["s"].toInteger(), kMaxCount);
  EXPECT_EQ(record()["in"].toInteger(), kMaxCount);
  EXPECT_EQ(record()["out"].toInteger(), kMaxCount);
}

// New usage is added to the stored numbers: 100 + 10 s, 1000 + 5 tokens, 300 + 2 s of wall time.
// Fractions are cut (99.9 gives 99), negative or mistyped counts become 0, and channels are kept
// within 1 to 2. A stored 2 stays 2 although one speaker reports here.
TEST_F(UsageTest, AStoredRecordIsContinuedFromItsTextOrAnObjectWrittenByHand) {
  const struct {
    const char* name;
    QJsonValue stored;
    qint64 seconds, input, wall, channels;  // written 2 s after a report of 10 s and 5 tokens
  } cases[] = {
      {"text", R"({"s":100,"in":1000,"out":2,"w":300,"ch":2})", 110, 1005, 302, 2},
      {"object", QJsonObject{{"s", 100}, {"in", 1000}, {"w", 300}, {"ch", 1}}, 110, 1005, 302, 1},
      {"fractions, wide channels", R"({"s":99.9,"in":-5,"ch":7})", 109, 5, 2, 2},
      {"members of other types", R"({"s":"100","in":true,"ch":null})", 10, 5, 2, 1},
      {"not an object", "[100]", 10, 5, 2, 1},
      {"not JSON", "{", 10, 5, 2, 1},
      {"a number", 100, 10, 5, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tc.reset();
    prefs.values = {};
    // The record is in place before the session is set and usage arrives, so the new totals build
    // on it.
    prefs.values.insert("usage.7", c.stored);
    tc.setSessionId(7);
    report(10, kSelf, 5);
    advance(2000);
    EXPECT_EQ(record()["s"].toInteger(), c.seconds);
    EXPECT_EQ(record()["in"].toInteger(), c.input);
    EXPECT_EQ(record()["w"].toInteger(), c.wall);
    EXPECT_EQ(record()["ch"].toInteger(), c.channels);
  }
}

TEST_F(UsageTest, WithoutASessionNothingIsWrittenAndTheTotalsWait) {
  tc.setSessionId(std::nullopt);
  report(30);
  advance(3000);
  EXPECT_EQ(prefs.writes, 0);
  EXPECT_EQ(tc.usageSeconds(), 30);
  tc.setSessionId(9);
  // Still the same task, so 31 replaces 30 as its maximum instead of adding up to 61.
  report(31);
  advance(2000);
  EXPECT_EQ(record(9)["s"].toInteger(), 31);
}

TEST_F(UsageTest, AFailedWriteIsDroppedAndTheNextChangeWritesAgain) {
  prefs.failWrites = true;
  report(12);
  advance(2000);
  // The fake counts failed attempts as well. The later count of 2 shows that the failed write was
  // not retried on its own.
  EXPECT_EQ(prefs.writes, 1);
  prefs.failWrites = false;
  report(13);
  advance(2000);
  EXPECT_EQ(prefs.writes, 2);
  EXPECT_EQ(record()["s"].toInteger(), 13);
}

}  // namespace
}  // namespace parlivo::testing
