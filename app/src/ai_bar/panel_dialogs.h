// The small dialogs of the live panel's tools: the note for the meeting record and the quick
// hot word. Each completes with the text the user gave, or none when cancelled (also when the
// screen has gone).
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <optional>

namespace parlivo {

// "补充会议内容": the trimmed note.
QCoro::Task<std::optional<QString>> showNoteDialog(QPointer<QQuickItem> context);
// "添加热词": the word as typed.
QCoro::Task<std::optional<QString>> showHotwordDialog(QPointer<QQuickItem> context);

}  // namespace parlivo
