// The voiceprint groups active for the current meeting, process-wide. An empty set matches
// against every enrolled voiceprint; otherwise the core matches only voiceprints of an active
// group. Kept in "ov-speaker-groups" and pushed to the core on every change.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <memory>

namespace parlivo {

class CoreClient;
class Preferences;

class SpeakerGroups {
 public:
  static inline const QString kPreferenceKey = QStringLiteral("ov-speaker-groups");

  // The active set in insertion order.
  static const QStringList& active() { return _active; }

  // Restores the stored set and pushes it to the core (start-up, before the first screen).
  static QCoro::Task<> load(std::shared_ptr<CoreClient> core, Preferences* prefs);
  // Makes `groups` the active set at once, stores it and pushes it to the core. Throws when the
  // preference cannot be written; the core is then not updated.
  static QCoro::Task<> setActive(std::shared_ptr<CoreClient> core, Preferences* prefs, QStringList groups);
  // Pushes the active set to the core; errors are ignored.
  static QCoro::Task<> apply(std::shared_ptr<CoreClient> core);
  // Activates the groups whose names occur in `title` (plain, case-sensitive substring). A title
  // naming no group, or naming exactly the active ones, changes nothing. Never fails.
  static QCoro::Task<> autoMatch(std::shared_ptr<CoreClient> core, Preferences* prefs, QString title);

  // Group names of a voiceprint's groups text: split at ",", trimmed, empty pieces dropped.
  static QStringList namesOf(const QString& groupsText);

  // Empties the set (tests).
  static void resetForTests() { _active.clear(); }

 private:
  static QStringList _active;
};

}  // namespace parlivo
