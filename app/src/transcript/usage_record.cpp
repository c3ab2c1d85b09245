/*
 * Merges the usage of running and finished tasks on two channels and saves it as one JSON record
 * per session. A report goes through add() into the running slot, commit() moves that slot into
 * the finished sum, and either change restarts the save delay. The session is bound at the first
 * report that finds one, or else at the save, and its stored record is loaded as a base. A save
 * writes base plus total() and leaves the base as it was, so repeated saves count nothing twice.
 */
#include "transcript/usage_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/counts.h"
#include "common/json_nesting.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

QString keyFor(qint64 session) { return QStringLiteral("usage.") + QString::number(session); }

// A member as a count; anything but a number is 0.
qint64 intOf(const nlohmann::json& o, const char* key) {
  const auto v = o.find(key);
  return v != o.end() && v->is_number() ? countOf(v->get<double>()) : 0;
}

// The object that JSON text holds; empty when it holds anything else or is not JSON.
nlohmann::json objectOf(const std::string& text) {
  try {
    requireJsonNesting(text);
    nlohmann::json doc = nlohmann::json::parse(text);
    if (doc.is_object()) return doc;
  } catch (const std::exception&) {
  }
  return nlohmann::json::object();
}

}  // namespace

UsageRecord::UsageRecord(Clock& clock, Preferences& prefs, std::function<std::optional<qint64>()> currentSession)
    : clock_(clock), prefs_(prefs), currentSession_(std::move(currentSession)) {}

UsageRecord::~UsageRecord() = default;

// With w = 100 and one channel the limit is 175 s: 176 gives 17600 > 17500 and is suspect, 175 is
// not. For short spans s > 120 decides, as 6 s on one channel would allow only 66.9.
bool UsageRecord::isSuspect(qint64 s, qint64 w, int ch) {
  // s > w × max(ch, 1) × 1.15 + 60, in hundredths so that no rounding decides it (and wide
  // enough for any count)
  return w >= 6 && __int128(s) * 100 > __int128(w) * std::max(ch, 1) * 115 + 6000 && s > 120;
}

bool UsageRecord::add(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output) {
  if (seconds <= 0 && input <= 0 && output <= 0) return false;
  if (!startedAt_) startedAt_ = clock_.nowEpochMs();
  if (!session_) {
    if (auto id = currentSession_()) bindSession(*id);
  }
  Usage& r = running_[int(tag)].emplace(running_[int(tag)].value_or(Usage{}));
  r.seconds = std::max(r.seconds, seconds);
  r.input = std::max(r.input, input);
  r.output = std::max(r.output, output);
  scheduleSave();
  return true;
}

bool UsageRecord::commit(SpeakerTag tag) {
  auto& running = running_[int(tag)];
  if (!running) return false;
  // Adds before the slot is emptied, so total() stays the same. Without this step a new task's 5 s
  // would vanish under the old task's 30, as add() keeps the maximum.
  Usage& c = committed_[int(tag)];
  c.seconds = addCounts(c.seconds, running->seconds);
  c.input = addCounts(c.input, running->input);
  c.output = addCounts(c.output, running->output);
  running.reset();
  scheduleSave();
  return true;
}

void UsageRecord::clear() {
  // Must come before the resets. Pending usage with no session bound is dropped, since save()
  // would ask currentSession_, which may already give the next session.
  if (savePending_ && session_) save();
  saveTimer_.reset();
  savePending_ = false;
  running_ = {};
  committed_ = {};
  startedAt_.reset();
  suspect_ = false;
  session_.reset();
  base_ = {};
  baseWallSeconds_ = 0;
  baseChannels_ = 0;
}

Usage UsageRecord::total() const {
  Usage t;
  for (int ch = 0; ch < 2; ++ch) {
    const Usage run = running_[ch].value_or(Usage{});
    t.seconds = addCounts(t.seconds, addCounts(committed_[ch].seconds, run.seconds));
    t.input = addCounts(t.input, addCounts(committed_[ch].input, run.input));
    t.output = addCounts(t.output, addCounts(committed_[ch].output, run.output));
  }
  return t;
}

void UsageRecord::scheduleSave() {
  savePending_ = true;
  // Replacing the timer puts the save off again, so a burst of reports ends in one write.
  saveTimer_ = clock_.start(kSaveDelay, false, [this] {
    savePending_ = false;
    save();
  });
}

void UsageRecord::bindSession(qint64 id) {
  session_ = id;
  base_ = {};
  baseWallSeconds_ = 0;
  baseChannels_ = 0;
  // The record is a text of JSON; one written by hand may be the object itself.
  nlohmann::json o = nlohmann::json::object();
  if (const auto text = prefs_.stringValue(keyFor(id)))
    o = objectOf(text->toStdString());
  else if (const auto object = prefs_.objectValue(keyFor(id)))
    o = objectOf(object->toStdString());
  base_.seconds = std::max<qint64>(0, intOf(o, "s"));
  base_.input = std::max<qint64>(0, intOf(o, "in"));
  base_.output = std::max<qint64>(0, intOf(o, "out"));
  baseWallSeconds_ = std::max<qint64>(0, intOf(o, "w"));
  baseChannels_ = std::clamp<int>(int(intOf(o, "ch")), 0, 2);
}

void UsageRecord::save() {
  if (!session_) {
    const auto id = currentSession_();
    if (!id) return;
    bindSession(*id);
  }
  const qint64 now = clock_.nowEpochMs();
  // A clock set back gives 0, not a negative span.
  qint64 w = startedAt_ ? std::max<qint64>(0, (now - *startedAt_) / 1000) : 0;
  int ch = 0;
  for (int c = 0; c < 2; ++c) {
    // Tokens alone do not make a channel count; it needs recognised seconds.
    if (addCounts(committed_[c].seconds, running_[c].value_or(Usage{}).seconds) > 0) ++ch;
  }
  const Usage t = total();
  const qint64 s = addCounts(base_.seconds, t.seconds);
  const qint64 in = addCounts(base_.input, t.input);
  const qint64 out = addCounts(base_.output, t.output);
  w = addCounts(w, baseWallSeconds_);
  // The maximum, not the sum: a continued session uses the same two channels again.
  ch = std::max(ch, baseChannels_);
  suspect_ = isSuspect(s, w, ch);

  nlohmann::ordered_json record;
  record["s"] = s;
  record["in"] = in;
  record["out"] = out;
  record["w"] = w;
  record["ch"] = ch;
  record["suspect"] = suspect_;
  record["t"] = now;
  // A failed write is dropped; the next change writes again.
  prefs_.setValue(keyFor(*session_), QString::fromStdString(record.dump()));
}

}  // namespace parlivo
