// The speaker editor's form: names the speaker of a turn (across every line of its diarization
// label), corrects the turn's text, gives the speaker a colour, takes a name from the stored
// voiceprints and enrols the speaker's voice. SpeakerEditor.qml binds to it; tests drive the
// operations directly. The registry and the transcript are the live panel's, so every change
// shows in the feed at once.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "core_client/records.h"
#include "speakers/speaker_info.h"
#include "transcript/transcript_entry.h"

namespace parlivo {

class CoreClient;
class SpeakerConfig;
class TranscriptController;

struct SpeakerEditorArgs {
  SpeakerRef speaker;
  SpeakerConfig* config = nullptr;
  TranscriptController* controller = nullptr;
  std::shared_ptr<CoreClient> core;
  QList<EntryRef> entries;  // the whole turn, or the one line whose edit mark was tapped
  EntryRef entry;           // the turn's anchor
  std::function<void(const QString& message, bool ok)> onToast;
  std::function<void()> onClose;
  // The channel's diarizer is running (a meeting is live on it): only then can a voice be
  // remembered by its label. Absent: assumed running.
  std::function<bool(SpeakerTag)> isListening;
};

class SpeakerEditorState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by showSpeakerEditor")

  Q_PROPERTY(QString speakerName READ speakerName NOTIFY speakerChanged)
  Q_PROPERTY(QString avatar READ avatar NOTIFY speakerChanged)
  Q_PROPERTY(QColor color READ color NOTIFY speakerChanged)
  Q_PROPERTY(bool isSelf READ isSelf CONSTANT)
  Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY nameTextChanged)
  Q_PROPERTY(QString contentText READ contentText WRITE setContentText NOTIFY contentTextChanged)
  Q_PROPERTY(bool showEnrol READ showEnrol CONSTANT)
  Q_PROPERTY(QString enrolLabel READ enrolLabel NOTIFY nameTextChanged)
  Q_PROPERTY(QVariantList swatches READ swatches NOTIFY speakerChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // Shown under the enrol button after an enrolment refused for the missing speaker model.
  Q_PROPERTY(QString enrolNote READ enrolNote NOTIFY enrolNoteChanged)

 public:
  explicit SpeakerEditorState(SpeakerEditorArgs args, QObject* parent = nullptr);
  // Logs a typed name that was never applied.
  ~SpeakerEditorState() override;

  // The item dialogs open over.
  Q_INVOKABLE void attachView(QQuickItem* view) { view_ = view; }

  QString speakerName() const { return args_.speaker ? args_.speaker->name : QString(); }
  QString avatar() const { return args_.speaker ? args_.speaker->avatar : QString(); }
  QColor color() const { return args_.speaker ? args_.speaker->color : QColor(); }
  bool isSelf() const { return args_.speaker && args_.speaker->isSelf; }
  QString nameText() const { return nameText_; }
  void setNameText(const QString& text);
  QString contentText() const { return contentText_; }
  void setContentText(const QString& text);
  bool showEnrol() const;
  QString enrolLabel() const;
  QVariantList swatches() const;
  bool busy() const { return busy_; }
  QString enrolNote() const { return enrolNote_; }
  const QString& lastName() const { return lastName_; }
  const QString& initialContent() const { return initialContent_; }

  // --- operations (the view's taps start them; tests await them)
  QCoro::Task<> _save();
  QCoro::Task<> _enrol();
  QCoro::Task<> _pickExisting();
  // The question before a text edit replaces more than 3 entries.
  QCoro::Task<bool> _confirmMerge(int count);
  QCoro::Task<std::optional<QString>> _promptPick(QList<VoiceprintInfo> voiceprints);

  // --- the view's taps
  Q_INVOKABLE void save();
  Q_INVOKABLE void enrol();
  Q_INVOKABLE void pickExisting();
  Q_INVOKABLE void chooseColor(int index);
  Q_INVOKABLE void cancel();

  static QString mergeQuestion(int count);

 signals:
  void speakerChanged();
  void nameTextChanged();
  void contentTextChanged();
  void busyChanged();
  void enrolNoteChanged();
  // The name field should take the focus.
  void focusName();

 private:
  static bool alive(const QPointer<SpeakerEditorState>& self) { return !self.isNull(); }
  void toast(const QString& message, bool ok) const;
  void close() const;
  void setBusy(bool busy);

  SpeakerEditorArgs args_;
  QPointer<QQuickItem> view_;
  QString nameText_;
  QString lastName_;
  QString initialContent_;
  QString contentText_;
  bool busy_ = false;
  QString enrolNote_;
};

// Opens the editor in a movable dialog (at most 360 px wide, over a 54 % black barrier) over the
// window of `context`; completes when it has closed. `args.onClose` is called after the dialog
// closed itself.
QCoro::Task<> showSpeakerEditor(QQuickItem* context, SpeakerEditorArgs args);

}  // namespace parlivo
