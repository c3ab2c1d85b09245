/*
 * Compares new finals with recent ones by normalised text similarity, and the two channels' levels
 * by correlation. System-audio finals go into recentOthers_, which isEcho searches for a
 * microphone line that comes after them; dropEchoEntries covers the opposite order, when the
 * microphone line is already in the transcript. recentFinals_ serves the duplicate test and holds
 * entry references, so it is pruned when entries leave the transcript. The time windows are
 * measured on the injected clock.
 */
#include "transcript/echo_memory.h"

#include <algorithm>
#include <cmath>

#include "async/clock.h"
#include "parlivo/log.h"

namespace parlivo {

using transcript::_similarity;

namespace {
constexpr qint64 kDuplicateWindowMs = 25'000;
// Longer than the 25 s duplicate window, so trimming by this age leaves the finals that the
// duplicate test can still match.
constexpr qint64 kFinalsMemoryMs = 45'000;
constexpr qint64 kEchoWindowMs = 10'000;
constexpr double kEchoThreshold = 0.6;
constexpr size_t kLevelPairs = 40;

// Drops the memories older than `window`: they come in time order, so these are a few at the
// front, unless the clock was set back.
template <typename Memories>
void dropOlderThan(Memories& memories, qint64 now, qint64 window) {
  const auto old = [&](const auto& m) { return now - m.at > window; };
  while (!memories.empty() && old(memories.front())) memories.pop_front();
  // After the clock is set back, a front memory can carry a later time than those behind it. The
  // loop above then stops early, and this sweep finds the expired ones further in.
  if (std::any_of(memories.begin(), memories.end(), old)) std::erase_if(memories, old);
}
}  // namespace

EchoMemory::EchoMemory(EntryAccess& entries, Clock& clock) : entries_(entries), clock_(clock) {}

EchoMemory::NormRef EchoMemory::normalized(const QString& text) const {
  for (const NormRef& n : normCache_)
    if (n && n->text.size() == text.size() && n->text == text) return n;
  auto made = std::make_shared<Normalized>();
  made->text = text;
  made->norm = transcript::_normalize(text);
  // The four slots are overwritten in turn. A form that is still referenced by a memory or a
  // caller lives on through its shared pointer.
  normCache_[normNext_] = made;
  normNext_ = (normNext_ + 1) % normCache_.size();
  return made;
}

void EchoMemory::onLevel(SpeakerTag tag, double level) {
  levels_[tag] = level;
  // An update of either channel adds a pair with the other channel's latest level, so the 40 pairs
  // kept are 40 updates in total, not 40 per channel.
  levelPairs_.emplace_back(levels_[SpeakerTag::SelfSpeaker], levels_[SpeakerTag::Others]);
  if (levelPairs_.size() > kLevelPairs) levelPairs_.pop_front();
}

EntryRef EchoMemory::findDuplicateFinal(SpeakerTag tag, const QString& text) const {
  const NormRef n = normalized(text);
  // Normalised texts under 6 UTF-16 units are not tested, so a short answer given twice is not
  // reported as a duplicate.
  if (n->norm.size() < 6) return nullptr;
  const qint64 now = clock_.nowEpochMs();
  for (const FinalMemory& m : recentFinals_) {
    // The deque is trimmed at 45 s and only when a final is added, so the 25 s limit has to be
    // checked here.
    if (m.source != tag || now - m.at > kDuplicateWindowMs) continue;
    // Most finals are told apart by their signatures, and their bigrams need no table.
    if (transcript::_signaturesRuleOut(m.text->norm, m.text->signature(), n->norm, n->signature(), 0.9)) continue;
    if (transcript::_similarAtLeast(m.text->norm, m.text->bigrams(), n->norm, n->bigrams(), 0.9)) return m.entry;
  }
  return nullptr;
}

void EchoMemory::rememberFinal(SpeakerTag tag, const EntryRef& entry) {
  NormRef n = normalized(entry->text);
  if (n->norm.size() <= 3) return;
  const qint64 now = clock_.nowEpochMs();
  // Its age counts from this moment, not from the entry's createdAt, and the stored form stays as
  // it is if the entry's text changes later.
  recentFinals_.push_back(FinalMemory{now, entry, std::move(n), tag});
  dropOlderThan(recentFinals_, now, kFinalsMemoryMs);
}

void EchoMemory::forgetRemovedFinals() {
  std::erase_if(recentFinals_, [this](const FinalMemory& m) { return !entries_.contains(m.entry); });
}

void EchoMemory::reset() {
  // recentFinals_ is left alone here; forgetFinals() clears it.
  recentOthers_.clear();
  levelPairs_.clear();
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) levels_[t] = 0;
}

void EchoMemory::rememberOther(const QString& text) {
  NormRef n = normalized(text);
  if (n->norm.isEmpty()) return;
  const qint64 now = clock_.nowEpochMs();
  dropOlderThan(recentOthers_, now, kEchoWindowMs);
  recentOthers_.push_back(OtherMemory{now, std::move(n)});
}

bool EchoMemory::isEcho(const QString& text) {
  const NormRef n = normalized(text);
  const QString& norm = n->norm;
  if (norm.size() <= 3) return false;
  const qint64 now = clock_.nowEpochMs();
  dropOlderThan(recentOthers_, now, kEchoWindowMs);
  double best = 0;
  const OtherMemory* bestOther = nullptr;
  for (const OtherMemory& m : recentOthers_) {
    const double sim = _similarity(m.text->norm, m.text->bigrams(), norm, n->bigrams());
    // The first candidate is taken even at similarity 0, so a null bestOther afterwards means that
    // there was nothing to compare.
    if (!bestOther || sim > best) {
      best = sim;
      bestOther = &m;
    }
  }
  if (bestOther && best >= kEchoThreshold) return true;
  if (!bestOther) {
    logLine(QStringLiteral("[echo] mic line has no recent 对方 line to compare: \"%1\"").arg(loggedText(norm)));
  } else if (best > 0.2) {
    logLine(QStringLiteral("[echo] mic line sim=%1 (need %2) 对方=\"%3\" mic=\"%4\"")
                .arg(best, 0, 'f', 2)
                .arg(kEchoThreshold)
                .arg(loggedText(bestOther->text->norm), loggedText(norm)));
  }
  return false;
}

bool EchoMemory::isBleed() const {
  const size_t n = levelPairs_.size();
  // With fewer than 8 pairs a correlation says little, and with none the means below would divide
  // by zero.
  if (n < 8) return false;
  double loudest = 0, meanMic = 0, meanSys = 0;
  for (const auto& [mic, sys] : levelPairs_) {
    loudest = std::max(loudest, sys);
    meanMic += mic;
    meanSys += sys;
  }
  // System audio this quiet throughout gives the microphone nothing to pick up.
  if (loudest < 0.006) return false;
  meanMic /= double(n);
  meanSys /= double(n);
  double sxx = 0, syy = 0, sxy = 0;
  for (const auto& [mic, sys] : levelPairs_) {
    const double dx = mic - meanMic, dy = sys - meanSys;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // A channel whose level hardly moves has almost no variance, and the division below would be by
  // zero or close to it.
  if (sxx <= 1e-12 || syy <= 1e-12) return false;
  // This is the Pearson correlation, which ignores loudness: a microphone level always at half the
  // system level gives sxy = syy / 2 and sxx = syy / 4, hence exactly 1.
  return sxy / std::sqrt(sxx * syy) >= 0.7;
}

void EchoMemory::dropEchoEntries(const QString& text) {
  const NormRef n = normalized(text);
  if (n->norm.size() <= 3) return;
  const qint64 now = clock_.nowEpochMs();
  entries_.detach([&](const EntryRef& e) {
    // Entries are in creation order: past the window, nothing older is in it either.
    if (now - e->createdAt > kEchoWindowMs) return -1;
    if (e->speaker != SpeakerTag::SelfSpeaker || e->fromHistory) return 0;
    // Normalised directly rather than through normalized(), since a walk over many entries would
    // push the useful texts out of the four cache slots.
    const QString mine = transcript::_normalize(e->text);
    if (_similarity(mine, transcript::_bigrams(mine), n->norm, n->bigrams()) < kEchoThreshold) return 0;
    logLine(QStringLiteral("[echo] retracted earlier mic line: ") + loggedText(e->text));
    // The stored line goes too, so that a reload shows what the screen shows.
    entries_.deleteStored(*e);
    return 1;
  });
}

}  // namespace parlivo
