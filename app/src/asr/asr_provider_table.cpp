#include "asr/asr_provider_table.h"

#include "asr_generic/generic_provider.h"
#include "asr_qwen/qwen_provider.h"
#include "asr_tingwu/tingwu_provider.h"

namespace parlivo {

// The table. Qwen comes first (a key of its own chooses it, over the document's "provider"; its
// events are the ones whose header has an "event"), the generic provider last.
const QList<const AsrProvider*>& asrProviders() {
  static const QList<const AsrProvider*> table{&qwenProvider(), &tingwuProvider(), &genericProvider()};
  return table;
}

const AsrProvider& defaultAsrProvider() { return tingwuProvider(); }

const AsrProvider* asrProviderOfStart(const std::type_info& type) {
  for (const AsrProvider* p : asrProviders())
    if (p->startType() == type) return p;
  return nullptr;
}

AsrEventReaders makeAsrEventReaders() {
  AsrEventReaders readers;
  for (const AsrProvider* p : asrProviders())
    if (auto reader = p->makeEventReader()) readers.push_back(std::move(reader));
  return readers;
}

const QList<LanguageOption>& sourceLanguagesOf(const AsrProvider& provider) {
  if (const QList<LanguageOption>* own = provider.sourceLanguages()) return *own;
  return *defaultAsrProvider().sourceLanguages();
}

const QStringList& knownLanguageCodes() {
  static const QStringList codes = [] {
    QStringList out;
    for (const AsrProvider* p : asrProviders())
      if (const QList<LanguageOption>* own = p->sourceLanguages())
        for (const LanguageOption& o : *own)
          if (!out.contains(o.code)) out.append(o.code);
    return out;
  }();
  return codes;
}

}  // namespace parlivo
