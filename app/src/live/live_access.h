// What the live controller's parts may ask of it and tell it: its phase, the enabled channels
// and whether a recording runs; a new phase, a channel switched on or off, a toast, a stop, and
// what changed for the screen, which the controller turns into its own signals. The controller
// implements it; the parts are handed it with the services they work with (LiveServices).
#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include "core_client/records.h"
#include "live/phase.h"

namespace parlivo {

class LiveAccess {
 public:
  // What a part changed that the screen shows; each is one signal of the controller.
  enum class Change {
    Streams,             // streamingChanged: a stream opened or went, or its connection state changed
    Paused,              // pausedChanged
    Session,             // sessionChanged: the current session or its title
    Permissions,         // permissionsChanged
    DirectionLabel,      // directionLabelChanged
    Tint,                // tintChanged
    PauseIdle,           // pauseIdleChanged
    Onboarding,          // showOnboardingChanged
    ClickThroughHotkey,  // clickThroughHotkeyReadyChanged
  };

  // --- ask
  virtual Phase phase() const = 0;
  virtual const QList<SpeakerTag>& enabledTags() const = 0;
  // A recognition stream is open, or a start or recognition is under way.
  virtual bool streaming() const = 0;

  // --- tell
  // Sets the phase with its effects (duration guard, extension, notices).
  virtual void setPhase(Phase next) = 0;
  virtual void setEnabled(SpeakerTag tag, bool on) = 0;
  // A toast for the panel: `ok` true for success, false for a warning.
  virtual void showSnack(const QString& message, bool ok) = 0;
  virtual void changed(Change what) = 0;
  // The transcript was cleared for another session (the AI bar drops its rolling summary).
  virtual void sessionCleared() = 0;
  // The session's state goes to the browser extension.
  virtual void syncBridge() = 0;
  // Stops the recording as "停止" does; complete once the core has closed the segments and
  // stopped diarization, recognition and capture.
  virtual QCoro::Task<> stopAndSettle() = 0;

 protected:
  ~LiveAccess() = default;
};

}  // namespace parlivo
