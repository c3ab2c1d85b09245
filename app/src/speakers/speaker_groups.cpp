/*
 * Holds one process-wide list of active voiceprint groups and carries it to the preferences and
 * the core. Loading and changing both replace the list in memory first and push it afterwards,
 * since the push reads the list itself. Matching by meeting title derives a new list from the
 * groups of the stored voiceprints and takes the same path as a manual change.
 */
#include "speakers/speaker_groups.h"

#include <algorithm>
#include <stdexcept>

#include "core_client/core_client.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

// A set that keeps insertion order.
QStringList orderedSet(const QStringList& names) {
  QStringList set;
  for (const QString& n : names)
    if (!set.contains(n)) set << n;
  return set;
}

}  // namespace

QStringList SpeakerGroups::_active;

// Repeats are kept: "a, b,,a" gives a, b, a. Callers that need a set remove them.
QStringList SpeakerGroups::namesOf(const QString& groupsText) {
  QStringList names;
  for (const QString& piece : groupsText.split(QLatin1Char(','))) {
    const QString name = piece.trimmed();
    if (!name.isEmpty()) names << name;
  }
  return names;
}

QCoro::Task<> SpeakerGroups::load(std::shared_ptr<CoreClient> core, Preferences* prefs) {
  _active = orderedSet(prefs->stringListValue(kPreferenceKey).value_or(QStringList()));
  auto push = apply(core);
  co_await std::move(push);
}

QCoro::Task<> SpeakerGroups::setActive(std::shared_ptr<CoreClient> core, Preferences* prefs, QStringList groups) {
  _active = orderedSet(groups);
  if (!prefs->setStringListValue(kPreferenceKey, _active))
    throw std::runtime_error("cannot store the active speaker groups");
  auto push = apply(core);
  co_await std::move(push);
}

QCoro::Task<> SpeakerGroups::apply(std::shared_ptr<CoreClient> core) {
  try {
    // A copy in the coroutine frame, so a change of the active set during the call does not touch
    // the list being sent.
    const QStringList groups = _active;
    auto call = core->setActiveSpeakerGroups(groups);
    co_await std::move(call);
  } catch (...) {
    // The core keeps its previous groups.
  }
}

QCoro::Task<> SpeakerGroups::autoMatch(std::shared_ptr<CoreClient> core, Preferences* prefs, QString title) {
  const QString trimmed = title.trimmed();
  if (trimmed.isEmpty()) co_return;
  try {
    auto listing = core->listVoiceprints();
    const QList<VoiceprintInfo> voiceprints = co_await std::move(listing);
    QStringList known;
    for (const VoiceprintInfo& v : voiceprints) known << namesOf(v.groups);
    QStringList candidates;
    // Several voiceprints may name the same group; each is tested against the title once.
    for (const QString& name : orderedSet(known))
      if (trimmed.contains(name, Qt::CaseSensitive)) candidates << name;
    if (candidates.isEmpty()) co_return;
    const QStringList current = _active;
    // Neither list has duplicates, so equal size plus containment means equal sets in whatever
    // order: {a, b} matches {b, a} and causes no write.
    const bool same =
        candidates.size() == current.size() &&
        std::all_of(current.begin(), current.end(), [&](const QString& n) { return candidates.contains(n); });
    if (same) co_return;
    auto change = setActive(core, prefs, candidates);
    co_await std::move(change);
  } catch (...) {
    // A failed listing or write leaves everything as it was.
  }
}

}  // namespace parlivo
