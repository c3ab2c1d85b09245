// Runs the interface's entry in the main window. When the entry fails, the failure is logged
// and the program ends with status 1; when it succeeds, the window is shown (unless the
// interface did so) and the first frame drawn after it is logged.
#pragma once

#include <QElapsedTimer>

#include "parlivo/app.h"

namespace parlivo::host {

class QtWindowManager;

void startInterface(AppHost host, QtWindowManager& window, QElapsedTimer sinceStart);

}  // namespace parlivo::host
