/*
 * Serves a chosen part of a borrowed row list to a list view. reset() takes the list and the
 * indices to show; data() goes from a view row through those indices to a stored row and works out
 * the asked value on the spot. The list is read through a pointer, so it must outlive its use
 * here, and any change to it needs a new reset().
 */
#include "history/history_line_model.h"

#include <QUrl>

#include "history/history_text.h"

namespace parlivo {

void HistoryLineModel::reset(const QList<HistoryRow>* rows, QList<int> visible) {
  const int before = count();
  beginResetModel();
  rows_ = rows;
  visible_ = std::move(visible);
  endResetModel();
  // A model reset does not renew bindings to `count`, so it has its own signal, sent once the new
  // rows are in place.
  if (count() != before) emit countChanged();
}

int HistoryLineModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant HistoryLineModel::data(const QModelIndex& index, int role) const {
  if (!rows_ || !index.isValid() || index.row() < 0 || index.row() >= visible_.size()) return {};
  // With visible_ {0, 3, 7}, view row 1 shows stored row 3.
  const HistoryRow& row = (*rows_)[visible_[index.row()]];
  switch (role) {
    case ClockRole:
      return history::_clock(row.timeMs);
    case SpeakerRole:
      return history::_lineSpeaker(row);
    case ContentRole: {
      const history::ShotParts parts = history::_shotParts(row.original);
      return parts.path ? QString() : row.original;
    }
    case TranslationRole:
      return row.translation;
    case IsShotRole:
      return history::_shotParts(row.original).path.has_value();
    case ShotPathRole:
      return history::_shotParts(row.original).path.value_or(QString());
    case ShotTextRole:
      return history::_shotParts(row.original).text.trimmed();
    case ShotUrlRole: {
      const auto path = history::_shotParts(row.original).path;
      return path ? QUrl::fromLocalFile(*path) : QUrl();
    }
    default:
      return {};
  }
}

QHash<int, QByteArray> HistoryLineModel::roleNames() const {
  return {
      {ClockRole, "clock"},   {SpeakerRole, "speaker"},   {ContentRole, "content"},   {TranslationRole, "translation"},
      {IsShotRole, "isShot"}, {ShotPathRole, "shotPath"}, {ShotTextRole, "shotText"}, {ShotUrlRole, "shotUrl"}};
}

}  // namespace parlivo
