// The session view's line tiles: the visible rows of the open session, each made into its
// tile's texts only when the list asks for it (the list builds tiles for the rows on screen).
#pragma once

#include <QAbstractListModel>
#include <QList>

#include "core_client/records.h"

namespace parlivo {

class HistoryLineModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    ClockRole = Qt::UserRole + 1,
    SpeakerRole,
    ContentRole,  // the stored text as stored (empty for a screenshot row)
    TranslationRole,
    IsShotRole,
    ShotPathRole,
    ShotTextRole,  // the recognised text, trimmed
    ShotUrlRole,   // the image as a file address
  };

  using QAbstractListModel::QAbstractListModel;

  // The rows shown, by their indices in `rows`.
  void reset(const QList<HistoryRow>* rows, QList<int> visible);

  int count() const { return int(visible_.size()); }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  const QList<HistoryRow>* rows_ = nullptr;
  QList<int> visible_;
};

}  // namespace parlivo
