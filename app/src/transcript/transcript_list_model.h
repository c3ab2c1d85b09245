// The transcript's entries as a list model for QML. The controller tells it about every row it
// appends, removes or changes, so views update only the rows that were touched.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <vector>

#include "transcript/transcript_entry.h"

namespace parlivo {

class TranscriptListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the transcript controller")

 public:
  enum Role {
    SpeakerRole = Qt::UserRole + 1,  // "selfSpeaker" / "others"
    SeqRole,
    TextRole,
    SpeakerIdRole,
    LocalLabelRole,
    SpeakerNameRole,
    StartMsRole,
    EndMsRole,
    CreatedAtRole,
    ScreenshotPathRole,
    FromHistoryRole,
    IdentifiedRole,
    TranslationRole,
    IsFinalRole,
    IsNoteRole,
    IsSegmentMarkerRole,
    PendingRole,
    AiKindRole,
  };

  explicit TranscriptListModel(const std::vector<EntryRef>& entries, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Called by the controller around its own changes of the list.
  void beginAppend(int count);
  void endAppend();
  void beginRemove(int row);
  void endRemove();
  void beginRebuild();
  void endRebuild();
  void rowChanged(int row);

 private:
  const std::vector<EntryRef>& entries_;
};

}  // namespace parlivo
