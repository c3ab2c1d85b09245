/*
 * Holds the state of a QML section that lists voiceprints and lets the user record, rename, group,
 * delete, back up and restore them. The public actions start coroutines and return at once;
 * results reach the view through members and their change signals. A change goes to the core
 * first, then the list is fetched again, so list_ is not edited in place. The section can be
 * destroyed while a coroutine waits, so members are touched after a wait only once alive(self) has
 * confirmed it is still there. An empty active_ means that everybody is searched, not nobody.
 */
#include "voiceprint/voiceprint_section_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <algorithm>
#include <exception>

#include "async/detach.h"
#include "common/error_text.h"
#include "core_client/core_client.h"
#include "dialogs/draggable_dialog.h"
#include "parlivo/log.h"
#include "speakers/speaker_groups.h"
#include "voiceprint/voiceprint_service.h"

namespace parlivo {
namespace {

// The prompts below depend on what these boxes return: the rename box a text, the confirm box a
// bool, and the groups box any non-null value, since its names are read from the draft.
const QUrl kRenameBox(QStringLiteral("qrc:/qt/qml/Parlivo/VoiceprintRenameBox.qml"));
const QUrl kGroupsBox(QStringLiteral("qrc:/qt/qml/Parlivo/VoiceprintGroupsBox.qml"));
const QUrl kConfirmBox(QStringLiteral("qrc:/qt/qml/Parlivo/ConfirmPromptBox.qml"));

}  // namespace

// Both loads finish on their own, in either order, so the list and the model note start empty and
// the view has to follow the signals.
VoiceprintSectionState::VoiceprintSectionState(std::shared_ptr<CoreClient> core, Preferences* prefs, QObject* parent)
    : QObject(parent), core_(std::move(core)), prefs_(prefs), active_(SpeakerGroups::active()) {
  detach(_reload(), "[voiceprint] reload");
  detach(_checkModel(), "[voiceprint] model");
}

VoiceprintSectionState::~VoiceprintSectionState() = default;

QVariantList VoiceprintSectionState::voiceprintItems() const {
  QVariantList items;
  for (const VoiceprintInfo& v : list_)
    items << QVariantMap{{QStringLiteral("id"), QString::number(v.id)},
                         {QStringLiteral("name"), v.name},
                         {QStringLiteral("groups"), v.groups},
                         {QStringLiteral("groupsLine"), v.groups.trimmed().isEmpty() ? QString() : v.groups}};
  return items;
}

QStringList VoiceprintSectionState::_allGroups() const {
  QStringList all;
  for (const VoiceprintInfo& v : list_)
    for (const QString& name : SpeakerGroups::namesOf(v.groups))
      if (!all.contains(name)) all << name;
  std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) { return a < b; });  // UTF-16 order
  return all;
}

QString VoiceprintSectionState::activeNote() const {
  return active_.isEmpty() ? QStringLiteral("默认在所有已记住的人里找；勾选后只在这些人的范围里找。")
                           : QStringLiteral("这次会议只在勾选的人里找，其余名单仍然保留。");
}

void VoiceprintSectionState::setNameText(const QString& text) {
  // Stopping on an equal text keeps a two-way binding from signalling back and forth.
  if (text == nameText_) return;
  nameText_ = text;
  emit nameTextChanged();
}

void VoiceprintSectionState::setMessage(const QString& text, bool ok) {
  // Signals even for an unchanged text, so the same error shown twice is announced twice.
  message_ = text;
  messageOk_ = ok;
  emit messageChanged();
}

void VoiceprintSectionState::setRecording(bool on) {
  if (on == recording_) return;
  recording_ = on;
  emit recordingChanged();
}

// Changes the section's copy alone; _activate() is the way that also stores the choice.
void VoiceprintSectionState::setActiveCopy(const QStringList& groups) {
  active_ = groups;
  emit activeChanged();
}

// The pointer is good only until list_ is next replaced, so callers copy the entry before anything
// waits. An index outside the list gives null.
const VoiceprintInfo* VoiceprintSectionState::at(int index) const {
  return index >= 0 && index < list_.size() ? &list_[index] : nullptr;
}

// Failure is logged and not passed on: the old list stays, and a caller cannot tell that the
// reload failed.
QCoro::Task<> VoiceprintSectionState::_reload() {
  QPointer<VoiceprintSectionState> self(this);
  auto core = core_;
  try {
    auto listing = core->listVoiceprints();
    QList<VoiceprintInfo> list = co_await std::move(listing);
    if (!alive(self)) co_return;
    list_ = std::move(list);
    // Takes over the shared groups only while the section has none of its own, so a reload does
    // not overwrite a choice made here.
    if (active_.isEmpty() && !SpeakerGroups::active().isEmpty()) setActiveCopy(SpeakerGroups::active());
    emit listChanged();
  } catch (...) {
    logLine(QStringLiteral("[voiceprint] list failed: ") + errorText(std::current_exception()));
  }
}

QCoro::Task<> VoiceprintSectionState::_checkModel() {
  QPointer<VoiceprintSectionState> self(this);
  auto checking = VoiceprintService::modelStatus(core_);
  const std::optional<SpeakerModelStatus> model = co_await std::move(checking);
  // Without an answer the earlier note stays; a ready model clears it. _record() refuses to start
  // while the note is not empty.
  if (!alive(self) || !model) co_return;
  const QString note = model->ready ? QString() : VoiceprintService::missingModelText(*model);
  if (note == modelNote_) co_return;
  modelNote_ = note;
  emit modelChanged();
}

// Drops active groups that nobody in list_ belongs to any more. With A and B active and only A
// still in use, A remains; if none is left the choice becomes empty, which widens the search to
// everybody.
QCoro::Task<> VoiceprintSectionState::prune() {
  const QStringList all = _allGroups();
  QStringList kept;
  for (const QString& name : std::as_const(active_))
    if (all.contains(name)) kept << name;
  // kept is active_ with names left out, so equal sizes mean equal lists and nothing needs
  // storing.
  if (kept.size() == active_.size()) co_return;
  auto change = _activate(kept);
  co_await std::move(change);
}

// True means that the change succeeded and the section still exists, so the caller may go on using
// members. False covers both a failure, whose text is then already shown, and a section that is
// gone.
QCoro::Task<bool> VoiceprintSectionState::applied(QCoro::Task<> change, QString failure) {
  QPointer<VoiceprintSectionState> self(this);
  try {
    co_await std::move(change);
  } catch (...) {
    if (alive(self)) setMessage(failure, false);
    co_return false;
  }
  co_return alive(self);
}

// The order matters: prune() compares with list_, which must already reflect the change.
QCoro::Task<> VoiceprintSectionState::reloadAndPrune() {
  QPointer<VoiceprintSectionState> self(this);
  auto reload = _reload();
  co_await std::move(reload);
  if (!alive(self)) co_return;
  auto pruning = prune();
  co_await std::move(pruning);
}

QCoro::Task<> VoiceprintSectionState::_activate(QStringList groups) {
  // Shown before it is stored, so the view responds at once. No member is used after the wait,
  // hence no alive check.
  setActiveCopy(groups);
  try {
    auto store = SpeakerGroups::setActive(core_, prefs_, groups);
    co_await std::move(store);
  } catch (...) {
    // The core keeps its groups; the section shows the choice all the same.
  }
}

QCoro::Task<> VoiceprintSectionState::_toggleGroup(QString name) {
  // Works on a copy so that _activate() sets and signals the new choice in one step. Toggling A
  // when only A is active leaves an empty list, and so everybody.
  QStringList next = active_;
  if (next.contains(name))
    next.removeAll(name);
  else
    next << name;
  auto change = _activate(next);
  co_await std::move(change);
}

QCoro::Task<> VoiceprintSectionState::_record() {
  // Together with setRecording(true), which comes before the first wait, this turns away a second
  // start while one is under way.
  if (recording_) co_return;
  const QString name = nameText_.trimmed();
  if (name.isEmpty()) {
    setMessage(QStringLiteral("请先填写姓名"), false);
    co_return;
  }
  // Without the speaker model nobody records for nothing.
  if (!modelNote_.isEmpty()) {
    setMessage(modelNote_, false);
    co_return;
  }
  QPointer<VoiceprintSectionState> self(this);
  // The local pointer keeps the client alive through the waits, even if the section and its core_
  // go first.
  auto core = core_;
  setRecording(true);
  setMessage(QStringLiteral("录音中…（约 3 秒，请持续说话）"), true);
  bool noModel = false;
  try {
    auto enrol = VoiceprintService::enrollFromMicrophone(core, name);
    co_await std::move(enrol);
  } catch (...) {
    logLine(QStringLiteral("[voiceprint] enrol failed: ") + errorText(std::current_exception()));
    // Throws the caught exception again to sort it by type; anything but a CoreError leaves
    // noModel false and gets the general message.
    try {
      throw;
    } catch (const CoreError& e) {
      noModel = e.message() == VoiceprintService::kNoModelError;
    } catch (...) {
    }
    if (!alive(self)) co_return;
    // Both failure paths need this, or the guard at the top would block later attempts.
    setRecording(false);
    if (!noModel) {
      setMessage(QStringLiteral("注册失败，请重试"), false);
      co_return;
    }
  }
  // Handled out here because C++ does not allow co_await inside a catch block.
  if (noModel) {
    // The model went missing since the section opened: say so, and where it goes.
    auto checking = _checkModel();
    co_await std::move(checking);
    if (!alive(self)) co_return;
    // The note can still be empty, when the check gave no answer or found the model ready; the
    // general message stands in then.
    setMessage(modelNote_.isEmpty() ? QStringLiteral("注册失败，请重试") : modelNote_, false);
    co_return;
  }
  if (!alive(self)) co_return;
  // Reloads while recording_ is still set, so a new recording cannot start until the reload has
  // ended.
  auto reload = _reload();
  co_await std::move(reload);
  if (!alive(self)) co_return;
  setRecording(false);
  setMessage(QStringLiteral("已注册「") + name + QStringLiteral("」"), true);
  setNameText(QString());
}

// Takes the voiceprint by value, as list_ may be replaced while the question is open.
QCoro::Task<> VoiceprintSectionState::_delete(VoiceprintInfo voiceprint) {
  QPointer<VoiceprintSectionState> self(this);
  auto core = core_;
  auto ask = _confirm(
      QStringLiteral("删除声纹"),
      QStringLiteral("确定删除「") + voiceprint.name + QStringLiteral("」的声纹？删除后要重新录音才能再认出这个人。"),
      QStringLiteral("删除"));
  const bool confirmed = co_await std::move(ask);
  if (!confirmed || !alive(self)) co_return;
  auto change = applied(core->deleteVoiceprint(voiceprint.id), QStringLiteral("删除失败，请重试"));
  if (!co_await std::move(change)) co_return;
  // Prunes too, because the deleted person may have been the last of an active group.
  auto reload = reloadAndPrune();
  co_await std::move(reload);
}

QCoro::Task<> VoiceprintSectionState::_rename(VoiceprintInfo voiceprint) {
  QPointer<VoiceprintSectionState> self(this);
  auto core = core_;
  auto prompt = _promptName(voiceprint.name);
  const std::optional<QString> answer = co_await std::move(prompt);
  // No answer means cancelled; a blank or unchanged name ends here as well, without a call to the
  // core.
  if (!alive(self) || !answer) co_return;
  const QString name = answer->trimmed();
  if (name.isEmpty() || name == voiceprint.name) co_return;
  auto change =
      applied(core->renameVoiceprint(voiceprint.id, name), QStringLiteral("该名字已有声纹，请换个名字或先删除旧的"));
  if (!co_await std::move(change)) co_return;
  // A plain reload is enough: a new name does not change which groups are in use.
  auto reload = _reload();
  co_await std::move(reload);
}

QCoro::Task<> VoiceprintSectionState::_editGroups(VoiceprintInfo voiceprint) {
  QPointer<VoiceprintSectionState> self(this);
  auto core = core_;
  const QStringList own = SpeakerGroups::namesOf(voiceprint.groups);
  // Names used in the list that this person lacks, offered beside their own. With own = {A} and A,
  // B, C in use, others is {B, C}.
  QStringList others;
  for (const QString& name : _allGroups())
    if (!own.contains(name)) others << name;
  auto prompt = _promptGroups(own, others);
  const std::optional<QStringList> groups = co_await std::move(prompt);
  // An empty list is an answer, unlike nullopt: it joins to an empty text and takes the person out
  // of every group.
  if (!alive(self) || !groups) co_return;
  auto change = applied(core->setVoiceprintGroups(voiceprint.id, groups->join(QStringLiteral(", "))),
                        QStringLiteral("分组保存失败"));
  if (!co_await std::move(change)) co_return;
  auto reload = reloadAndPrune();
  co_await std::move(reload);
}

QCoro::Task<> VoiceprintSectionState::_backup() {
  QPointer<VoiceprintSectionState> self(this);
  auto core = core_;
  try {
    auto call = core->exportVoiceprints();
    const QString text = co_await std::move(call);
    // Checked before the clipboard is touched, so a section closed meanwhile does not replace its
    // content.
    if (!alive(self)) co_return;
    QGuiApplication::clipboard()->setText(text);
    setMessage(QStringLiteral("名单已复制到剪贴板"), true);
  } catch (...) {
    if (alive(self)) setMessage(QStringLiteral("导出失败，请重试"), false);
  }
}

QCoro::Task<> VoiceprintSectionState::_restore() {
  QPointer<VoiceprintSectionState> self(this);
  auto core = core_;
  const QString text = QGuiApplication::clipboard()->text().trimmed();
  if (text.isEmpty()) {
    setMessage(QStringLiteral("剪贴板为空"), false);
    co_return;
  }
  quint32 count = 0;
  try {
    auto call = core->importVoiceprints(text);
    count = co_await std::move(call);
  } catch (...) {
    if (alive(self)) setMessage(QStringLiteral("导入失败，请检查文件内容"), false);
    co_return;
  }
  if (!alive(self)) co_return;
  auto reload = _reload();
  co_await std::move(reload);
  if (!alive(self)) co_return;
  // The count comes from the import call, not from the length of the reloaded list.
  setMessage(QStringLiteral("已恢复 ") + QString::number(count) + QStringLiteral(" 个人"), true);
}

QCoro::Task<> VoiceprintSectionState::_clearAll() {
  QPointer<VoiceprintSectionState> self(this);
  auto core = core_;
  // A snapshot: the number in the question is the number of entries the loop goes through, and a
  // reload during a wait cannot disturb the iteration. With an empty list the question is skipped.
  const QList<VoiceprintInfo> all = list_;
  if (!all.isEmpty()) {
    auto ask = _confirm(QStringLiteral("清空名单"),
                        QStringLiteral("确定删除全部 ") + QString::number(all.size()) +
                            QStringLiteral(" 个人的声纹？删除后无法找回，可先「备份名单」。"),
                        QStringLiteral("清空"));
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !alive(self)) co_return;
  }
  for (const VoiceprintInfo& v : all) {
    try {
      auto call = core->deleteVoiceprint(v.id);
      co_await std::move(call);
    } catch (...) {
      // The next one is deleted all the same.
    }
    // Closing the section stops the loop, so the entries not yet reached stay.
    if (!alive(self)) co_return;
  }
  auto reload = _reload();
  co_await std::move(reload);
  if (!alive(self)) co_return;
  setMessage(QStringLiteral("名单已清空"), true);
}

QCoro::Task<std::optional<QString>> VoiceprintSectionState::_promptName(QString current) {
  QPointer<QQuickItem> view = view_;
  QQmlEngine* engine = view ? qmlEngine(view.data()) : nullptr;
  // Without a view or its engine no box can be shown, and the caller sees the same as a cancel.
  if (!engine) co_return std::nullopt;
  auto shown = showDraggableDialog(engine, view.data(), kRenameBox, {{QStringLiteral("currentName"), current}});
  const QVariant result = co_await std::move(shown);
  if (!result.isValid() || result.isNull()) co_return std::nullopt;
  co_return result.toString();
}

QCoro::Task<std::optional<QStringList>> VoiceprintSectionState::_promptGroups(QStringList own, QStringList others) {
  QPointer<QQuickItem> view = view_;
  QQmlEngine* engine = view ? qmlEngine(view.data()) : nullptr;
  if (!engine) co_return std::nullopt;
  auto* draft = new GroupsDraft(own, others);
  QPointer<GroupsDraft> keep(draft);
  // The draft has no parent, and QML could otherwise claim it and collect it while it is still
  // needed here.
  QQmlEngine::setObjectOwnership(draft, QQmlEngine::CppOwnership);
  auto shown =
      showDraggableDialog(engine, view.data(), kGroupsBox, {{QStringLiteral("draft"), QVariant::fromValue(draft)}});
  const QVariant result = co_await std::move(shown);
  std::optional<QStringList> groups;
  // The result only tells whether the box was accepted; the names come from the draft, provided it
  // still exists.
  if (result.isValid() && !result.isNull() && keep) groups = keep->groups();
  // The box goes on a later turn; the draft after it.
  if (keep) keep->deleteLater();
  co_return groups;
}

QCoro::Task<bool> VoiceprintSectionState::_confirm(QString title, QString message, QString confirmText) {
  QPointer<QQuickItem> view = view_;
  QQmlEngine* engine = view ? qmlEngine(view.data()) : nullptr;
  // No box counts as a refusal, so nothing is deleted unasked.
  if (!engine) co_return false;
  auto shown = showDraggableDialog(engine, view.data(), kConfirmBox,
                                   {{QStringLiteral("title"), title},
                                    {QStringLiteral("message"), message},
                                    {QStringLiteral("confirmText"), confirmText},
                                    {QStringLiteral("danger"), true}});
  const QVariant result = co_await std::move(shown);
  // The type is checked first because toBool() also converts other values, such as a non-zero
  // number; only a real true confirms.
  co_return result.typeId() == QMetaType::Bool&& result.toBool();
}

void VoiceprintSectionState::record() { detach(_record(), "[voiceprint] record"); }
// The empty list stands for everybody.
void VoiceprintSectionState::activateAll() { detach(_activate({}), "[voiceprint] activate"); }
void VoiceprintSectionState::toggleGroup(const QString& name) { detach(_toggleGroup(name), "[voiceprint] group"); }
void VoiceprintSectionState::deleteAt(int index) {
  // The entry is copied into the coroutine when it is called, so the pointer from at() need not
  // outlive this line. An index outside the list does nothing.
  if (const VoiceprintInfo* v = at(index)) detach(_delete(*v), "[voiceprint] delete");
}
void VoiceprintSectionState::renameAt(int index) {
  if (const VoiceprintInfo* v = at(index)) detach(_rename(*v), "[voiceprint] rename");
}
void VoiceprintSectionState::editGroupsAt(int index) {
  if (const VoiceprintInfo* v = at(index)) detach(_editGroups(*v), "[voiceprint] groups");
}
void VoiceprintSectionState::backup() { detach(_backup(), "[voiceprint] backup"); }
void VoiceprintSectionState::restore() { detach(_restore(), "[voiceprint] restore"); }
void VoiceprintSectionState::clearAll() { detach(_clearAll(), "[voiceprint] clear"); }

// Edits the draft alone; _editGroups() stores the names once the box is accepted. Blank names and
// exact duplicates are ignored without a signal, but "a" and "A" are two groups.
void GroupsDraft::add(const QString& text) {
  const QString name = text.trimmed();
  if (name.isEmpty() || groups_.contains(name)) return;
  groups_ << name;
  emit groupsChanged();
}

void GroupsDraft::remove(const QString& name) {
  // Matches the name exactly, without trimming, and signals only when something was removed.
  if (groups_.removeAll(name) > 0) emit groupsChanged();
}

}  // namespace parlivo
