// The live panel's controller for the running application: the core client, the platform and
// the clock of the entry's context; names are asked in draggable dialogs once the panel gives
// its item (setDialogContext).
#pragma once

#include <QObject>

namespace parlivo {

class AppContext;
class LiveSessionController;

LiveSessionController* makeLiveSession(AppContext& context, QObject* parent);

}  // namespace parlivo
