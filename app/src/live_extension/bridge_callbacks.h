// The live panel's side of the browser extension: the remote commands ("start", "stop",
// "segment", "summary"), questions about the page, the page context (its title picks the
// speaker groups), the status pushes and the automatic greeting.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "common/alive_guard.h"
#include "config/llm_config.h"

namespace parlivo {

class BridgeService;
class Clock;
class ClockTimer;
class CoreClient;
class ExtensionBridge;
class Preferences;
class TranscriptController;

// What the callbacks need of the live panel.
struct BridgePanel {
  std::shared_ptr<CoreClient> core;            // required
  TranscriptController* transcript = nullptr;  // required
  Preferences* prefs = nullptr;                // the speaker groups
  Clock* clock = nullptr;                      // default: the system clock
  std::function<bool()> mounted;
  // A recognition stream is open or a start is under way.
  std::function<bool()> streaming;
  // The panel's start/stop button.
  std::function<QCoro::Task<>()> primary;
  std::function<std::optional<qint64>()> sessionId;
  std::function<std::optional<QString>()> sessionTitle;
  // The phase is "transcribing".
  std::function<bool()> transcribing;
  // The AI bar's meeting summary (not awaited).
  std::function<void()> askSummary;
  std::function<LlmConfig()> llmConfig;  // default: LlmConfig::load
};

class BridgeCallbacks {
 public:
  static constexpr qint64 kAnnounceEveryMs = 15'000;
  static constexpr qint64 kAnnounceDelayMs = 400;

  BridgeCallbacks(BridgePanel panel, ExtensionBridge& bridge);
  ~BridgeCallbacks();

  // None on success, else the reason.
  QCoro::Task<std::optional<QString>> _handleBridgeCommand(QString name);
  // Markdown, or a text saying why there is none.
  QCoro::Task<std::optional<QString>> _handlePageAsk(QString question, QString selection, QVariantMap page);
  void _handlePageContext(const QVariantMap& page);
  void syncBridge();
  void maybeAutoAnnounce();

  // The three handlers on the server, and off again (also when these callbacks go away).
  void install(BridgeService& server);
  void clear();

 private:
  bool mounted() const { return alive_ && (!panel_.mounted || panel_.mounted()); }
  Clock& clock() const;
  QCoro::Task<std::optional<QString>> newSegment();

  BridgePanel panel_;
  ExtensionBridge& bridge_;
  std::optional<qint64> lastAnnounceAt_;
  std::unique_ptr<ClockTimer> announceTimer_;
  BridgeService* installed_ = nullptr;
  AliveGuard alive_;
};

}  // namespace parlivo
