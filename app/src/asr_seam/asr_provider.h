// What a recognition provider is to the interface. A provider is one folder (asr_<name>/) and one
// entry in the provider table (asr/asr_provider_table.cpp), the way OBS describes a source with
// an obs_source_info: its section of the recognition configuration (asr/asr_config.h), its
// session opener (what the live panel asks to open a channel's stream) and its event reader
// (what the transcript asks to read its lines). Nothing outside its folder and the table names
// a provider.
//
//   class AcmeProvider final : public AsrProvider {
//     QString name() const override { return QStringLiteral("acme"); }
//     const std::type_info& startType() const override { return typeid(AcmeStartConfig); }
//     std::any choose(const Json& document, const QString& named) const override;
//     std::unique_ptr<AsrSessionOpener> makeOpener(AsrOpenerHost& host) const override;
//     std::unique_ptr<AsrEventReader> makeEventReader() const override;
//   };
#pragma once

#include <QList>
#include <QString>
#include <any>
#include <memory>
#include <optional>
#include <typeinfo>

#include "asr_seam/asr_session_opener.h"
#include "config/config_json.h"
#include "config/language_options.h"
#include "transcript/asr_event_reader.h"

namespace parlivo {

class AsrProvider {
 public:
  virtual ~AsrProvider() = default;

  // The settings panel's name of the provider ("tingwu").
  virtual QString name() const = 0;

  // --- its section of the configuration
  // The type of its start record, which the configuration holds when the provider is chosen.
  virtual const std::type_info& startType() const = 0;
  // Adds its sections to the built-in default document (after "provider", in table order).
  virtual void addBuiltin(Json& document) const { (void)document; }
  // Adds what the environment gives to the merged document.
  virtual void addFromEnvironment(Json& document) const { (void)document; }
  // Its start record when the merged document chooses it; empty: the next provider's turn (the
  // table's last one always chooses). `named` is the document's "provider" (empty when absent).
  // Throws ConfigTypeError on a member of the wrong type.
  virtual std::any choose(const Json& document, const QString& named) const = 0;

  // --- what the live panel asks of a start record (one of startType)
  // It has what a session needs (a key, an access key); else the panel shows "not configured".
  virtual bool configured(const std::any& start) const {
    (void)start;
    return true;
  }
  // A changed configuration reaches a running stream only by reopening it.
  virtual bool reopensForChanges() const { return false; }
  // The translation direction shown before a session runs; none: the label stays.
  virtual std::optional<QString> directionLabel(const std::any& start) const {
    (void)start;
    return std::nullopt;
  }

  // --- the settings panel: its source languages; none: the default provider's
  virtual const QList<LanguageOption>* sourceLanguages() const { return nullptr; }

  // --- its sessions and its lines: one opener for each live panel, one reader for each
  // transcript (none: its lines are no JSON events)
  virtual std::unique_ptr<AsrSessionOpener> makeOpener(AsrOpenerHost& host) const = 0;
  virtual std::unique_ptr<AsrEventReader> makeEventReader() const { return nullptr; }
};

}  // namespace parlivo
