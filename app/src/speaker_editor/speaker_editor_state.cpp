/*
 * Backs a form that renames a speaker, corrects a turn's text, picks a colour and enrols a voice.
 * Typed name and text stay in the object until saving, which passes the name to the registry and
 * transcript first and the text second; a chosen colour goes to the registry at once. The slow
 * operations are coroutines, and the form can be destroyed while one is suspended, so they test a
 * QPointer to the form before touching its members again. The function at the end opens the
 * dialog, gives the form its way to close it, and schedules the form's deletion after the dialog
 * is gone.
 */
#include "speaker_editor/speaker_editor_state.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>

#include "async/detach.h"
#include "core_client/core_client.h"
#include "dialogs/draggable_dialog.h"
#include "parlivo/log.h"
#include "speakers/speaker_config.h"
#include "theme/theme_flag.h"
#include "theme/tokens.h"
#include "transcript/transcript_controller.h"
#include "voiceprint/voiceprint_service.h"

namespace parlivo {
namespace {

const QUrl kConfirmBox(QStringLiteral("qrc:/qt/qml/Parlivo/ConfirmPromptBox.qml"));
const QUrl kPickBox(QStringLiteral("qrc:/qt/qml/Parlivo/VoiceprintPickBox.qml"));
const QUrl kEditorDialog(QStringLiteral("qrc:/qt/qml/Parlivo/SpeakerEditorDialog.qml"));

// Null entries are skipped, so "a", null, "b" gives two lines, and an empty list gives an empty
// text.
QString joinedTexts(const QList<EntryRef>& entries) {
  QStringList texts;
  for (const EntryRef& e : entries)
    if (e) texts << e->text;
  return texts.join(QLatin1Char('\n'));
}

}  // namespace

SpeakerEditorState::SpeakerEditorState(SpeakerEditorArgs args, QObject* parent)
    : QObject(parent), args_(std::move(args)) {
  // Both start from the same name, so saving sees no rename until the field is edited. lastName_
  // is the name last applied, not the one last typed.
  if (args_.speaker) {
    nameText_ = args_.speaker->name;
    lastName_ = args_.speaker->name;
  }
  initialContent_ = joinedTexts(args_.entries);
  contentText_ = initialContent_;
  if (args_.config) connect(args_.config, &SpeakerConfig::changed, this, &SpeakerEditorState::speakerChanged);
  // The swatches and the speaker's colour follow the theme.
  connect(&ThemeFlag::instance(), &ThemeFlag::lightChanged, this, [this] {
    // syncTheme recolours the records without a signal, so the signal has to follow here; emitted
    // earlier, it would make the view read the old colours.
    if (args_.config) args_.config->syncTheme();
    emit speakerChanged();
  });
}

SpeakerEditorState::~SpeakerEditorState() {
  const QString typed = nameText_.trimmed();
  // A saved rename has already moved lastName_ to the typed name and is therefore not logged here.
  if (!isSelf() && !typed.isEmpty() && typed != lastName_)
    logLine(QStringLiteral("[voiceprint] rename ") + lastName_ + QStringLiteral(" -> ") + typed);
}

void SpeakerEditorState::setNameText(const QString& text) {
  // Stopping on an equal text keeps a two-way binding from echoing the change back and forth.
  if (text == nameText_ || isSelf()) return;
  nameText_ = text;
  emit nameTextChanged();
}

void SpeakerEditorState::setContentText(const QString& text) {
  if (text == contentText_) return;
  contentText_ = text;
  emit contentTextChanged();
}

bool SpeakerEditorState::showEnrol() const {
  return !isSelf() && args_.entry && args_.entry->speaker == SpeakerTag::Others && args_.entry->localLabel &&
         !args_.entry->localLabel->isEmpty();
}

QString SpeakerEditorState::enrolLabel() const {
  const QString name = nameText_.trimmed();
  if (name.isEmpty()) return QStringLiteral("记住这条的声音");
  return QStringLiteral("记住「") + name + QStringLiteral("」的声音");
}

QVariantList SpeakerEditorState::swatches() const {
  QVariantList items;
  if (isSelf()) return items;
  // The mark compares packed RGBA values, not QColor objects, whose equality also depends on the
  // colour spec. A colour outside the palette leaves every swatch unmarked.
  const QColor current = color();
  for (const NamedColor& c : Tokens::remoteColors())
    items << QVariantMap{{QStringLiteral("name"), c.name},
                         {QStringLiteral("color"), QVariant::fromValue(c.color)},
                         {QStringLiteral("current"), c.color.rgba() == current.rgba()}};
  return items;
}

void SpeakerEditorState::toast(const QString& message, bool ok) const {
  if (args_.onToast) args_.onToast(message, ok);
}

void SpeakerEditorState::close() const {
  if (args_.onClose) args_.onClose();
}

void SpeakerEditorState::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit busyChanged();
}

QString SpeakerEditorState::mergeQuestion(int count) {
  // The edited text takes the place of one entry and the others go: a count of 5 announces 4
  // deletions.
  return QStringLiteral("这一段包含 ") + QString::number(count) +
         QStringLiteral(" 条转写。保存会用编辑后的文字替换为一条，并删除其余 ") + QString::number(count - 1) +
         QStringLiteral(" 条。");
}

QCoro::Task<> SpeakerEditorState::_save() {
  QPointer<SpeakerEditorState> self(this);
  const SpeakerRef speaker = args_.speaker;
  TranscriptController* controller = args_.controller;
  const QString name = nameText_.trimmed();
  if (speaker && !speaker->isSelf && !name.isEmpty() && name != lastName_) {
    if (args_.config) args_.config->rename(speaker->id, name);
    // Distinct labels of the turn. The speaker id stands in only when localLabel is absent; a
    // label that is present but empty adds nothing.
    QStringList labels;
    for (const EntryRef& e : std::as_const(args_.entries)) {
      if (!e) continue;
      const QString label = e->localLabel ? *e->localLabel : e->speakerId.value_or(QString());
      if (!label.isEmpty() && !labels.contains(label)) labels << label;
    }
    if (controller) {
      // Without a label nothing links this turn to other lines, so only its own entries are
      // renamed.
      if (labels.isEmpty()) {
        controller->renameEntries(args_.entries, name);
      } else {
        // With labels the rename reaches the whole transcript: for label "2", each entry with "2"
        // as localLabel or speakerId is gathered first and renamed afterwards.
        QList<EntryRef> same;
        for (const EntryRef& e : controller->entries())
          if ((e->localLabel && labels.contains(*e->localLabel)) || (e->speakerId && labels.contains(*e->speakerId)))
            same << e;
        controller->renameEntries(same, name);
        for (const QString& label : std::as_const(labels)) controller->renameSpeakerLabel(label, name);
      }
    }
    // Set before the merge question below, so that declining it and saving again does not repeat
    // the rename.
    lastName_ = name;
  }
  const QString content = contentText_.trimmed();
  // A blank field counts as no edit, so clearing the text does not wipe the turn.
  if (!content.isEmpty() && content != initialContent_.trimmed()) {
    const int count = int(args_.entries.size());
    // Three entries are replaced without asking, four are not. Declining returns before close(),
    // so the form stays open, with a new name already applied.
    if (count > 3) {
      auto ask = _confirmMerge(count);
      const bool go = co_await std::move(ask);
      if (!alive(self) || !go) co_return;
    }
    if (controller) controller->replaceTurnText(args_.entries, content);
  }
  close();
}

QCoro::Task<> SpeakerEditorState::_enrol() {
  QPointer<SpeakerEditorState> self(this);
  const QString name = nameText_.trimmed();
  if (name.isEmpty()) {
    toast(QStringLiteral("先输入姓名，再记住声音"), false);
    co_return;
  }
  // The typed name is the one enrolled (the button says so); only the speaker's untouched
  // default name is refused.
  if (!args_.speaker || !args_.config ||
      (args_.config->isDefaultName(args_.speaker->id) && name == args_.speaker->name.trimmed())) {
    // A form without a speaker or a registry ends here too, as there is no name to check against.
    emit focusName();
    toast(QStringLiteral("先在上方输入姓名，再记住声音"), false);
    co_return;
  }
  // The loop runs on without a break, so the last entry with a non-empty time range wins: 0–900,
  // 1000–2400 and 2400–2400 ms give the second. The anchor is the fallback when no range
  // qualifies.
  EntryRef target;
  for (const EntryRef& e : std::as_const(args_.entries))
    if (e && e->startMs < e->endMs) target = e;
  if (!target) target = args_.entry;
  if (!target) co_return;
  setBusy(true);
  // Time range and channel come from the chosen entry, but the label comes from the anchor.
  auto run =
      VoiceprintService::enrollRange(args_.core, target->startMs, target->endMs,
                                     args_.entry ? args_.entry->localLabel : std::nullopt, name, target->speaker);
  const EnrollOutcome outcome = co_await std::move(run);
  if (!alive(self)) co_return;
  // Cleared before the switch because some outcomes leave the form open for another try.
  setBusy(false);
  switch (outcome.kind) {
    case EnrollOutcome::Kind::Enrolled:
      toast(QStringLiteral("已记住「") + name + QStringLiteral("」的声音"), true);
      close();
      break;
    case EnrollOutcome::Kind::LabelRequested:
      if (args_.isListening && !args_.isListening(target->speaker)) {
        // Nobody hears the label any more: the request goes nowhere.
        toast(QStringLiteral("会议进行中才能记住这条的声音：开始记录后再试"), false);
        // Leaves the switch without close(), so the user can retry from the same form.
        break;
      }
      toast(QStringLiteral("已请求记住「") + name + QStringLiteral("」的声音，听到这个人说话后保存"), true);
      close();
      break;
    case EnrollOutcome::Kind::Failed:
      toast(outcome.reason, false);
      break;
    case EnrollOutcome::Kind::NoModel:
      // Too long for a toast: the whole text stays in the form.
      toast(QStringLiteral("没有说话人模型，不能记住声音"), false);
      enrolNote_ = outcome.reason;
      emit enrolNoteChanged();
      break;
  }
}

// Only fills the name field with the chosen voiceprint's name; the speaker is not renamed until
// the form is saved.
QCoro::Task<> SpeakerEditorState::_pickExisting() {
  if (isSelf()) co_return;
  QPointer<SpeakerEditorState> self(this);
  QList<VoiceprintInfo> list;
  if (args_.core) {
    try {
      auto listing = args_.core->listVoiceprints();
      list = co_await std::move(listing);
    } catch (...) {
      // A failed listing is treated like an empty one, and so is a missing core: both end in the
      // toast below.
      list.clear();
    }
  }
  if (!alive(self)) co_return;
  if (list.isEmpty()) {
    toast(QStringLiteral("名单还是空的：先改名字，再记住声音"), false);
    co_return;
  }
  auto prompt = _promptPick(list);
  const std::optional<QString> picked = co_await std::move(prompt);
  if (!alive(self) || !picked) co_return;
  setNameText(*picked);
}

// Answers false when no view is attached or it has no engine, so a large merge never goes ahead
// unasked. Nothing of the form is used after the await, hence no alive check here.
QCoro::Task<bool> SpeakerEditorState::_confirmMerge(int count) {
  QPointer<QQuickItem> view = view_;
  QQmlEngine* engine = view ? qmlEngine(view.data()) : nullptr;
  if (!engine) co_return false;
  auto shown = showDraggableDialog(engine, view.data(), kConfirmBox,
                                   {{QStringLiteral("title"), QStringLiteral("合并并删除其余句子？")},
                                    {QStringLiteral("message"), mergeQuestion(count)},
                                    {QStringLiteral("confirmText"), QStringLiteral("继续")},
                                    {QStringLiteral("danger"), false}});
  const QVariant result = co_await std::move(shown);
  // Only a real boolean true confirms; a dialog result of another type is not converted and counts
  // as a refusal.
  co_return result.typeId() == QMetaType::Bool&& result.toBool();
}

QCoro::Task<std::optional<QString>> SpeakerEditorState::_promptPick(QList<VoiceprintInfo> voiceprints) {
  QPointer<QQuickItem> view = view_;
  QQmlEngine* engine = view ? qmlEngine(view.data()) : nullptr;
  if (!engine) co_return std::nullopt;
  // A groups text made only of spaces is handed over as empty; other texts pass unchanged.
  QVariantList items;
  for (const VoiceprintInfo& v : voiceprints)
    items << QVariantMap{{QStringLiteral("name"), v.name},
                         {QStringLiteral("groupsLine"), v.groups.trimmed().isEmpty() ? QString() : v.groups}};
  auto shown = showDraggableDialog(engine, view.data(), kPickBox, {{QStringLiteral("voiceprints"), items}});
  const QVariant result = co_await std::move(shown);
  // An invalid or null result means nothing was picked, which the caller tells apart from a picked
  // text.
  if (!result.isValid() || result.isNull()) co_return std::nullopt;
  co_return result.toString();
}

void SpeakerEditorState::save() { detach(_save(), "[speaker editor] save"); }
void SpeakerEditorState::enrol() { detach(_enrol(), "[speaker editor] enrol"); }
void SpeakerEditorState::pickExisting() { detach(_pickExisting(), "[speaker editor] pick"); }
void SpeakerEditorState::cancel() { close(); }

// The index refers to the same palette list that swatches() builds its items from, so both must
// keep one order. The colour applies immediately and cancel() does not take it back.
void SpeakerEditorState::chooseColor(int index) {
  if (isSelf() || !args_.config || !args_.speaker) return;
  const QList<NamedColor> colors = Tokens::remoteColors();
  if (index < 0 || index >= colors.size()) return;
  args_.config->setColor(args_.speaker->id, colors[index].color);
}

QCoro::Task<> showSpeakerEditor(QQuickItem* context, SpeakerEditorArgs args) {
  QQmlEngine* engine = context ? qmlEngine(context) : nullptr;
  if (!engine) {
    logLine(QStringLiteral("[speaker editor] no screen to open the editor over"));
    co_return;
  }
  // The caller's callback is set aside because the form gets its own, which ends the session; the
  // caller's runs last, after the dialog has closed.
  std::function<void()> outerClose = std::move(args.onClose);
  // The callback is made before the dialog exists, so it shares this holder, filled in further
  // down. Until then closing does nothing.
  auto session = std::make_shared<QPointer<DialogSession>>();
  args.onClose = [session] {
    if (*session) (*session)->done();
  };
  auto* editor = new SpeakerEditorState(std::move(args));
  QPointer<SpeakerEditorState> keep(editor);
  // The form has no parent and is exposed to QML, so ownership is fixed to keep the JavaScript
  // garbage collector from deleting it.
  QQmlEngine::setObjectOwnership(editor, QQmlEngine::CppOwnership);
  // Lives in the coroutine frame and so stays valid while the dialog is shown.
  QQmlComponent component(engine, kEditorDialog);
  *session = openDraggableDialog(context, &component, {{QStringLiteral("editor"), QVariant::fromValue(editor)}},
                                 QColor(0, 0, 0, 138));
  if (!*session) {
    // No dialog took the form and it has no parent, so it is freed here.
    delete editor;
    co_return;
  }
  QPointer<DialogSession> shown = *session;
  QPointer<QObject> box = shown->box() ? static_cast<QObject*>(shown->box()) : shown->route();
  auto result = shown->result();
  co_await std::move(result);
  // The box may still be fading out and bound to the form: the form goes after it.
  if (keep) {
    // With the form as the connection's context, the handler is dropped if the form dies first. If
    // the box is already gone, no signal would come, so deletion is scheduled directly.
    if (box)
      QObject::connect(box, &QObject::destroyed, keep, [keep] {
        if (keep) keep->deleteLater();
      });
    else
      keep->deleteLater();
  }
  if (outerClose) outerClose();
}

}  // namespace parlivo
