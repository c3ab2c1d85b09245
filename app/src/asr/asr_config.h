// The recognition configuration: which provider a live session uses and its start record, built
// anew at every load from one JSON document: the file "asr.json" (config/asr_config_file.h, for
// the search, the merge with a remote configuration and the writes), else the built-in default
// (the default provider's name as "provider", then each provider's sections, then the language
// model's), with what the environment adds for each provider. The choice asks the providers in
// table order (asr_provider_table.h); the first whose section chooses it is the one.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <any>
#include <optional>

#include "asr_generic/generic_start_call.h"
#include "asr_seam/asr_provider.h"
#include "async/clock.h"
#include "config/asr_config_file.h"
#include "config/config_json.h"
#include "config/language_settings.h"

namespace parlivo {

struct AsrConfig {
  // The chosen provider's start record, of its own type (the generic provider's when nothing
  // chose another).
  std::any start = GenericStartConfig{};

  // The provider whose start record `start` holds.
  const AsrProvider& provider() const;
  // The start record when it is a `Start`, else none.
  template <typename Start>
  Start* startAs() {
    return std::any_cast<Start>(&start);
  }
  template <typename Start>
  const Start* startAs() const {
    return std::any_cast<Start>(&start);
  }

  // The merged document and the provider choice. Throws ConfigTypeError on a member of the
  // wrong JSON type.
  static AsrConfig load(const Clock& clock = systemClock());
  // The merged document: local (or built-in), a fresh remote one over it, the environment's.
  static Json loadRaw(const Clock& clock = systemClock());
  // load() with the files read and parsed on a worker thread, for the reads at start-up; the
  // merge and the choice run on the caller's thread.
  static QCoro::Task<AsrConfig> loadInBackground(const Clock& clock = systemClock());
  // The document as it is, to the configuration's file (AsrConfigFile::save).
  static void saveRaw(const Json& document);
  // The settings panel's save (AsrConfigFile::saveLanguageSettings over the built-in default).
  static void saveLocal(const LanguageSettings& settings);

  static QString userConfigFile();
  static std::optional<QString> _findConfigFile();
  static Json _loadLocal();
  static Json _builtin();
  static AsrConfig _fromJson(const Json& document);
};

}  // namespace parlivo
