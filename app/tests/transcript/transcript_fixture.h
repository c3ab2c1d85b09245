// A transcript on a fake core, a fake clock and fake preferences, with builders of provider
// lines and readers of the store calls it made.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <nlohmann/json.hpp>

#include "asr/asr_provider_table.h"
#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "transcript/transcript_controller.h"

namespace parlivo::testing {

using nlohmann::json;
// Drives a TranscriptController with the text lines a provider would send. The builders make each
// line as json, feed turns it into text and hands it to the controller with a speaker tag, and the
// store calls that follow are recorded by the fake binding. saves and deletes let pending work run
// before they read those calls, and clearCalls sets a new starting point for them. Session 7 is
// set from the start, so a test that wants nothing stored has to take it away.
constexpr auto kSelf = SpeakerTag::SelfSpeaker;
constexpr auto kOthers = SpeakerTag::Others;
inline const QString kSave = QStringLiteral("api::storage::save_transcript");
inline const QString kDelete = QStringLiteral("api::storage::delete_transcript");
inline const QString kIdentify = QStringLiteral("api::diarize::identify_speaker");

// Tingwu lines.
inline json tingwuPartial(const std::string& text) {
  return {{"header", {{"name", "TranscriptionResultChanged"}}}, {"payload", {{"result", text}}}};
}
inline json tingwuEnd(const std::string& text, qint64 begin, qint64 time, json words = json::array(),
                      const std::string& stash = "") {
  json payload = {{"result", text}, {"begin_time", begin}, {"time", time}, {"words", std::move(words)}};
  if (!stash.empty()) payload["stash_result"] = {{"text", stash}};
  return {{"header", {{"name", "SentenceEnd"}}}, {"payload", std::move(payload)}};
}
inline json tingwuTranslated(std::vector<std::pair<std::string, bool>> items) {
  json list = json::array();
  for (auto& [text, partial] : items) list.push_back({{"text", text}, {"partial", partial}});
  return {{"header", {{"name", "ResultTranslated"}}}, {"payload", {{"translate_result", list}}}};
}
// Qwen lines.
inline json qwenEvent(const std::string& event, json payload = json::object()) {
  return {{"header", {{"event", event}, {"task_id", "t-1"}}}, {"payload", std::move(payload)}};
}
// An end of 0 or less is sent as a null end_time, as for a sentence still being spoken; 2600 is
// sent as the number. usage is null unless given.
inline json qwenSentence(const std::string& text, qint64 begin, qint64 end, json words = json::array(),
                         json usage = nullptr) {
  json sentence = {
      {"text", text}, {"begin_time", begin}, {"end_time", end > 0 ? json(end) : json()}, {"words", std::move(words)}};
  return qwenEvent("result-generated", {{"output", {{"sentence", sentence}}}, {"usage", std::move(usage)}});
}

class TranscriptTest : public ::testing::Test {
 protected:
  TranscriptTest() {
    QObject::connect(&tc, &TranscriptController::changed, [this] { ++notifications; });
    tc.setSessionId(7);
  }

  void feed(const json& line, SpeakerTag tag) { tc.handle(QString::fromStdString(line.dump()), tag); }
  void feed(const QString& line, SpeakerTag tag) { tc.handle(line, tag); }
  // A final with no times, the clock moved on first.
  void final(SpeakerTag tag, const std::string& text, qint64 begin = 0, qint64 end = 0) {
    feed(tingwuEnd(text, begin, end), tag);
  }
  void advance(qint64 ms) { clock.advance(Millis(ms)); }
  // Lets the writes already made go out, then forgets every call so far.
  void clearCalls() {
    // Without settling first, a write still on its way would be recorded after the clearing and
    // counted against the next step.
    FakeClock::settle();
    binding->clearCalls();
  }

  // One argument array per save since the last clearCalls: session, channel, number, end time,
  // prefixed text, translation, then three speaker fields. A line saved twice appears twice.
  QList<json> saves() {
    FakeClock::settle();
    return binding->argsOf(kSave);
  }
  QList<json> deletes() {
    FakeClock::settle();
    return binding->argsOf(kDelete);
  }
  const std::vector<EntryRef>& entries() const { return tc.entries(); }
  QStringList texts() const {
    QStringList out;
    for (const auto& e : tc.entries()) out << e->text;
    return out;
  }

  // The order of these members matters: core takes the binding, and tc takes core, clock and
  // prefs, so each must be built before its user and destroyed after it.
  std::shared_ptr<FakeCoreBinding> binding = std::make_shared<FakeCoreBinding>();
  CoreClient core{binding};
  FakeClock clock;
  FakePreferences prefs;
  TranscriptController tc{core, clock, prefs, makeAsrEventReaders()};
  int notifications = 0;
};

inline QString q(const json& j) { return QString::fromStdString(j.get<std::string>()); }

}  // namespace parlivo::testing
