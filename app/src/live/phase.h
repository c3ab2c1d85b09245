// The live panel's state, shown by the status pill, the mini orb and the browser extension.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace parlivo {
namespace Phases {
Q_NAMESPACE
QML_NAMED_ELEMENT(Phase)

// In this order: nothing runs; a start is under way; recognition runs; the provider is not
// configured; a network problem; the service ended the task; click-through mode.
enum class Phase { Idle, Capturing, Transcribing, NoConfig, NetError, TaskError, Passthrough };
Q_ENUM_NS(Phase)
}  // namespace Phases

using Phases::Phase;

// "idle", "capturing", "transcribing", "noConfig", "netError", "taskError", "passthrough".
QString phaseName(Phase phase);

}  // namespace parlivo
