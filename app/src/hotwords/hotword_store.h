// The user's hot words: an ordered list kept in the preference "ov-hotwords" (a JSON list of
// {"word", "weight"} as text). Observers hear `changed` after every change of the list and read
// it with `words()`. Changes happen in memory before the write; a failed write reaches the
// caller of add or removeAt as PreferencesWriteError.
#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>

#include "core_client/records.h"

namespace parlivo {

class Preferences;

class HotwordStore : public QObject {
  Q_OBJECT
 public:
  explicit HotwordStore(Preferences& prefs, QObject* parent = nullptr);

  const QList<Hotword>& words() const { return words_; }
  int count() const { return int(words_.size()); }

  // Replaces the list with the stored one. An item that cannot be read is skipped.
  QCoro::Task<> load();
  // Appends the trimmed word with weight 2 unless it is empty or already there (exact text).
  QCoro::Task<bool> add(QString word);
  QCoro::Task<> removeAt(int index);
  QCoro::Task<> save();

  static inline const QString kKey = QStringLiteral("ov-hotwords");
  static constexpr qint32 kNewWeight = 2;
  static constexpr qint32 kMinWeight = -6;
  static constexpr qint32 kMaxWeight = 5;

 signals:
  void changed();

 private:
  Preferences& prefs_;
  QList<Hotword> words_;
};

}  // namespace parlivo
