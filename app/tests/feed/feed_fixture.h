// A transcript and a speaker registry on a scripted core and a fake clock, with builders of the
// lines that fill it, and a fake list viewport for the scrolling rules.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>

#include "asr/asr_provider_table.h"
#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "feed/feed_turn_model.h"
#include "feed/feed_viewport.h"
#include "speakers/speaker_config.h"
#include "transcript/transcript_controller.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace parlivo::testing {

using nlohmann::json;
constexpr auto kSelf = SpeakerTag::SelfSpeaker;
constexpr auto kOthers = SpeakerTag::Others;

class FeedFixture : public ::testing::Test {
 public:
  FeedFixture() { tc.setSessionId(7); }

  // A Tingwu final with the provider's speaker label.
  void say(SpeakerTag tag, const std::string& text, const std::string& label = "", qint64 beginMs = 0,
           qint64 endMs = 0) {
    clock.advance(Millis(1500));
    json payload = {{"result", text}, {"begin_time", beginMs}, {"time", endMs}};
    if (!label.empty()) payload["speaker_id"] = label;
    const json line = {{"header", {{"name", "SentenceEnd"}}}, {"payload", payload}};
    tc.handle(QString::fromStdString(line.dump()), tag);
  }
  // A generic provider's plain line: a final without label, kept as it is.
  void plain(SpeakerTag tag, const QString& text) {
    clock.advance(Millis(1000));
    tc.handle(text, tag);
  }
  void partial(SpeakerTag tag, const std::string& text) {
    const json line = {{"header", {{"name", "TranscriptionResultChanged"}}}, {"payload", {{"result", text}}}};
    tc.handle(QString::fromStdString(line.dump()), tag);
  }
  // Rows as "id|label|entries".
  static QStringList rowsOf(const FeedTurnModel& m) {
    QStringList out;
    for (const auto& t : m.rows())
      out << t->id + QLatin1Char('|') + t->speaker->label() + QLatin1Char('|') + QString::number(t->entries.size());
    return out;
  }

  std::shared_ptr<FakeCoreBinding> binding = std::make_shared<FakeCoreBinding>();
  CoreClient core{binding};
  FakeClock clock;
  FakePreferences prefs;
  TranscriptController tc{core, clock, prefs, makeAsrEventReaders()};
  SpeakerConfig speakers;
};

// A list of rows of fixed heights under a viewport, built within a cache extent around it. The
// feed's jumps move it and report the position change, as the QML list does.
class FakeViewport final : public FeedViewport {
 public:
  FakeViewport(std::function<int()> rows, std::function<void()> onPosition)
      : rows_(std::move(rows)), onPosition_(std::move(onPosition)) {}

  bool attached() const override { return attachedNow; }
  bool laidOut() const override { return true; }
  double offset() const override { return offsetPx; }
  double minExtent() const override { return -topMargin; }
  double maxExtent() const override { return std::max(minExtent(), contentHeight() + bottomMargin - height); }
  double viewportHeight() const override { return height; }
  bool moving() const override { return movingNow; }
  void jumpTo(double offset) override {
    ++jumps;
    offsetPx = offset;
    if (onPosition_) onPosition_();
  }
  void animateTo(double offset, int durationMs, std::function<void()> done) override {
    animations << durationMs;
    jumpTo(offset);
    if (done) done();
  }
  void afterNextFrame(std::function<void()> fn) override { frames.push_back(std::move(fn)); }
  std::pair<int, int> builtRange() const override {
    int first = -1, last = -1;
    for (int r = 0; r < rows_(); ++r) {
      const double top = rowTop(r) - offsetPx;
      if (top + rowHeight < -cache || top > height + cache) continue;
      if (first < 0) first = r;
      last = r;
    }
    return {first, last};
  }
  bool isBuilt(int row) const override {
    const auto [first, last] = builtRange();
    return first >= 0 && row >= first && row <= last;
  }
  std::optional<TileGeometry> tileGeometry(int row) const override {
    if (!isBuilt(row)) return std::nullopt;
    return TileGeometry{rowTop(row) - offsetPx, rowHeight};
  }

  // Runs what waits for the next frame.
  void frame() {
    auto due = std::exchange(frames, {});
    for (auto& fn : due) fn();
  }
  // The user scrolls to an offset (a movement with its updates and end).
  double rowTop(int row) const { return row * (rowHeight + spacing); }
  double contentHeight() const { return rows_() == 0 ? 0 : rows_() * (rowHeight + spacing) - spacing; }

  double offsetPx = 0;
  double height = 600;
  double rowHeight = 100;
  double spacing = 8;
  double topMargin = 12;
  double bottomMargin = 48;
  double cache = 600;
  bool attachedNow = true;
  bool movingNow = false;
  int jumps = 0;
  QList<int> animations;
  std::deque<std::function<void()>> frames;

 private:
  std::function<int()> rows_;
  std::function<void()> onPosition_;
};

}  // namespace parlivo::testing
