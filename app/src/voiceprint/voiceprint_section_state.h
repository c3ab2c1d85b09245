// The state of the voiceprint section ("说话人识别") of the settings panel: the enrolled
// voiceprints, the groups active for this meeting, the microphone enrolment, rename, groups,
// delete, backup to and restore from the clipboard, and clearing the roster. VoiceprintSection.qml
// binds to it; tests drive the operations directly.
//
// Every step that changes the state after a wait first checks that the section is still there.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>

#include "core_client/records.h"

namespace parlivo {

class CoreClient;
class Preferences;

class VoiceprintSectionState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the settings panel")

  Q_PROPERTY(QVariantList voiceprints READ voiceprintItems NOTIFY listChanged)
  Q_PROPERTY(QStringList allGroups READ _allGroups NOTIFY listChanged)
  Q_PROPERTY(QStringList activeGroups READ activeGroups NOTIFY activeChanged)
  Q_PROPERTY(QString activeNote READ activeNote NOTIFY activeChanged)
  Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY nameTextChanged)
  Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(bool messageOk READ messageOk NOTIFY messageChanged)
  // Empty while the speaker model is there (or not known yet); else what is missing and where
  // it goes. Enrolment is refused meanwhile.
  Q_PROPERTY(QString modelNote READ modelNote NOTIFY modelChanged)

 public:
  // `prefs` keeps the active groups ("ov-speaker-groups"). The section copies the active groups
  // and starts listing the roster.
  VoiceprintSectionState(std::shared_ptr<CoreClient> core, Preferences* prefs, QObject* parent = nullptr);
  ~VoiceprintSectionState() override;

  // The item dialogs open over.
  Q_INVOKABLE void attachView(QQuickItem* view) { view_ = view; }

  const QList<VoiceprintInfo>& list() const { return list_; }
  QVariantList voiceprintItems() const;
  // Every group of the roster, distinct, in ascending UTF-16 order.
  QStringList _allGroups() const;
  QStringList activeGroups() const { return active_; }
  QString activeNote() const;
  QString nameText() const { return nameText_; }
  void setNameText(const QString& text);
  bool recording() const { return recording_; }
  QString message() const { return message_; }
  bool messageOk() const { return messageOk_; }
  QString modelNote() const { return modelNote_; }

  // --- operations (the view's taps start them; tests await them)
  QCoro::Task<> _reload();
  // Asks the core whether the speaker model is there.
  QCoro::Task<> _checkModel();
  QCoro::Task<> _record();
  QCoro::Task<> _activate(QStringList groups);
  QCoro::Task<> _toggleGroup(QString name);
  QCoro::Task<> _delete(VoiceprintInfo voiceprint);
  QCoro::Task<> _rename(VoiceprintInfo voiceprint);
  QCoro::Task<> _editGroups(VoiceprintInfo voiceprint);
  QCoro::Task<> _backup();
  QCoro::Task<> _restore();
  QCoro::Task<> _clearAll();

  // --- the view's taps
  Q_INVOKABLE void record();
  Q_INVOKABLE void activateAll();
  Q_INVOKABLE void toggleGroup(const QString& name);
  Q_INVOKABLE void deleteAt(int index);
  Q_INVOKABLE void renameAt(int index);
  Q_INVOKABLE void editGroupsAt(int index);
  Q_INVOKABLE void backup();
  Q_INVOKABLE void restore();
  Q_INVOKABLE void clearAll();

  // The section's dialogs (null results when there is no view or the dialog was dismissed).
  QCoro::Task<std::optional<QString>> _promptName(QString current);
  QCoro::Task<std::optional<QStringList>> _promptGroups(QStringList own, QStringList others);
  QCoro::Task<bool> _confirm(QString title, QString message, QString confirmText);

 signals:
  void listChanged();
  void activeChanged();
  void nameTextChanged();
  void recordingChanged();
  void messageChanged();
  void modelChanged();

 private:
  static bool alive(const QPointer<VoiceprintSectionState>& self) { return !self.isNull(); }
  void setMessage(const QString& text, bool ok);
  void setRecording(bool on);
  void setActiveCopy(const QStringList& groups);
  QCoro::Task<> prune();
  // Awaits a change on the core; on failure shows `failure`. True when it went through and the
  // section still stands.
  QCoro::Task<bool> applied(QCoro::Task<> change, QString failure);
  // Reloads the list, then drops the active groups nobody has any more.
  QCoro::Task<> reloadAndPrune();
  const VoiceprintInfo* at(int index) const;

  std::shared_ptr<CoreClient> core_;
  Preferences* prefs_;
  QPointer<QQuickItem> view_;
  QList<VoiceprintInfo> list_;
  QStringList active_;
  QString nameText_;
  bool recording_ = false;
  QString message_;
  bool messageOk_ = true;
  QString modelNote_;
};

// The groups dialog's working list: the voiceprint's own groups, and the other groups of the
// roster that a press adds.
class GroupsDraft : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the voiceprint section")
  Q_PROPERTY(QStringList groups READ groups NOTIFY groupsChanged)
  Q_PROPERTY(QStringList others READ others CONSTANT)

 public:
  GroupsDraft(QStringList own, QStringList others, QObject* parent = nullptr)
      : QObject(parent), groups_(std::move(own)), others_(std::move(others)) {}

  QStringList groups() const { return groups_; }
  QStringList others() const { return others_; }
  // Appends the trimmed text unless it is empty or already in the list.
  Q_INVOKABLE void add(const QString& text);
  Q_INVOKABLE void remove(const QString& name);

 signals:
  void groupsChanged();

 private:
  QStringList groups_;
  QStringList others_;
};

}  // namespace parlivo
