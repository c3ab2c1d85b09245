/*
 * Presents the shared entry vector to views as a flat list, reading each value from the entry at
 * the moment a view asks for it. The model holds no copy and never changes the vector, so whoever
 * changes it has to bracket the change with the matching begin and end calls. An entry edited in
 * place needs only rowChanged afterwards.
 */
#include "transcript/transcript_list_model.h"

namespace parlivo {
namespace {

// An absent value becomes an invalid QVariant, undefined in QML, so it stays distinct from an
// empty string.
QVariant optionalText(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }

}  // namespace

// Only the reference is kept: the vector must outlive the model.
TranscriptListModel::TranscriptListModel(const std::vector<EntryRef>& entries, QObject* parent)
    : QAbstractListModel(parent), entries_(entries) {}

// Rows have no children, so a valid parent has none.
int TranscriptListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(entries_.size());
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= int(entries_.size())) return {};
  const TranscriptEntry& e = *entries_[size_t(index.row())];
  switch (role) {
    case SpeakerRole:
      return speakerTagName(e.speaker);
    case SeqRole:
      return e.seq;
    case Qt::DisplayRole:
    case TextRole:
      return e.text;
    case SpeakerIdRole:
      return optionalText(e.speakerId);
    case LocalLabelRole:
      return optionalText(e.localLabel);
    case SpeakerNameRole:
      return optionalText(e.speakerName);
    case StartMsRole:
      return e.startMs;
    case EndMsRole:
      return e.endMs;
    case CreatedAtRole:
      return e.createdAt;
    case ScreenshotPathRole:
      return optionalText(e.screenshotPath);
    case FromHistoryRole:
      return e.fromHistory;
    case IdentifiedRole:
      return e.identified;
    case TranslationRole:
      return e.translation;
    case IsFinalRole:
      return e.isFinal;
    case IsNoteRole:
      return e.isNote;
    case IsSegmentMarkerRole:
      return e.isSegmentMarker;
    case PendingRole:
      return e.pending;
    case AiKindRole:
      return optionalText(e.aiKind);
    default:
      return {};
  }
}

QHash<int, QByteArray> TranscriptListModel::roleNames() const {
  return {
      {SpeakerRole, "speaker"},
      {SeqRole, "seq"},
      {TextRole, "text"},
      {SpeakerIdRole, "speakerId"},
      {LocalLabelRole, "localLabel"},
      {SpeakerNameRole, "speakerName"},
      {StartMsRole, "startMs"},
      {EndMsRole, "endMs"},
      {CreatedAtRole, "createdAt"},
      {ScreenshotPathRole, "screenshotPath"},
      {FromHistoryRole, "fromHistory"},
      {IdentifiedRole, "identified"},
      {TranslationRole, "translation"},
      {IsFinalRole, "isFinal"},
      {IsNoteRole, "isNote"},
      {IsSegmentMarkerRole, "isSegmentMarker"},
      {PendingRole, "pending"},
      {AiKindRole, "aiKind"},
  };
}

// Call before the vector grows, since the first new row is its current size: with 5 entries and a
// count of 2, rows 5 to 6 are announced. The count must be at least 1.
void TranscriptListModel::beginAppend(int count) {
  const int first = int(entries_.size());
  beginInsertRows({}, first, first + count - 1);
}

void TranscriptListModel::endAppend() { endInsertRows(); }

// The row is counted before the removal, while the entry is still in the vector.
void TranscriptListModel::beginRemove(int row) { beginRemoveRows({}, row, row); }

void TranscriptListModel::endRemove() { endRemoveRows(); }

void TranscriptListModel::beginRebuild() { beginResetModel(); }

void TranscriptListModel::endRebuild() { endResetModel(); }

// No roles are named in the signal, so views take every role of the row as changed.
void TranscriptListModel::rowChanged(int row) {
  const QModelIndex i = index(row);
  emit dataChanged(i, i);
}

}  // namespace parlivo
