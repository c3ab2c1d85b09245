// A recognition provider's session opener: what the live panel asks of the provider to open a
// channel's stream, and what the panel hands it for that (AsrOpenerHost). One opener for each
// panel, made by the provider's entry (asr_provider.h); it may keep the provider's state of the
// panel (Tingwu its hot-word vocabulary id).
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <optional>

#include "config/asr_token.h"
#include "config/config_json.h"
#include "core_client/core_stream.h"
#include "core_client/records.h"

namespace parlivo {

class CoreClient;
class HotwordStore;
class Preferences;

// Why a provider opened no stream, for the panel's phase.
enum class OpenFailure {
  NotConfigured,  // the configuration lacks what the session needs
  NoConnection,   // a service the session needs could not be reached
};

struct OpenedStream {
  std::unique_ptr<LineStream> stream;
  std::optional<OpenFailure> failure;  // without a stream: why (none: the run ended meanwhile)
  QString warning;                     // a toast the panel shows with the failure

  static OpenedStream failed(OpenFailure why, QString warning = {}) { return {nullptr, why, std::move(warning)}; }
};

// How the provider's copy of the hot words stands before its sessions open.
enum class HotwordSync {
  NotNeeded,  // the provider keeps no copy (the words go with each start, or not at all)
  Synced,
  Failed,  // the sessions open without the words
};

// What the live panel hands its providers' openers.
class AsrOpenerHost {
 public:
  virtual CoreClient& core() = 0;
  virtual HotwordStore& hotwords() = 0;
  virtual Preferences& preferences() = 0;
  // The merged configuration document; throws when it cannot be read.
  virtual Json rawConfig() = 0;
  // Temporary cloud credentials from the back-end.
  virtual QCoro::Task<AsrTokenResult> credentials() = 0;
  // Checks for after a wait, made before it: the panel is still there; and, for runCheck, the
  // run the step began in is still the current one. Each stays safe to call when the panel and
  // its openers are gone.
  virtual std::function<bool()> panelCheck() = 0;
  virtual std::function<bool()> runCheck() = 0;
  // The panel's translation direction label.
  virtual void setDirectionLabel(const QString& label) = 0;
  // The language (its name) that the language model translates final captions into, for a
  // provider that translates none itself; empty: none.
  virtual void setTranslationTarget(const QString& name) = 0;

 protected:
  ~AsrOpenerHost() = default;
};

class AsrSessionOpener {
 public:
  virtual ~AsrSessionOpener() = default;

  // At the panel's start-up: what the provider keeps in the preferences.
  virtual void restore() {}
  // Brings the provider's copy of the hot words up to date; before the channels open.
  virtual QCoro::Task<HotwordSync> syncHotwords(std::any start);
  // Opens a channel's stream with the start record (the provider's own).
  virtual QCoro::Task<OpenedStream> open(std::any start, SpeakerTag tag) = 0;
};

}  // namespace parlivo
