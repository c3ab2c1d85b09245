// The recognition providers of the interface, in one table (asr_provider_table.cpp): a provider
// is its folder (asr_<name>/, see asr_seam/asr_provider.h) and its entry there. The table's
// order is the order of the choice (the first provider that the configuration chooses is the
// one; the last always chooses) and of the event readers (the first reader takes a member, and
// the first whose event a line is handles it).
#pragma once

#include <QList>
#include <QStringList>
#include <typeinfo>

#include "asr_seam/asr_provider.h"
#include "config/language_options.h"
#include "transcript/asr_event_reader.h"

namespace parlivo {

const QList<const AsrProvider*>& asrProviders();
// The provider of the built-in default configuration, whose source languages a provider without
// its own is shown.
const AsrProvider& defaultAsrProvider();

// The provider whose start record is of `type`; none for another type.
const AsrProvider* asrProviderOfStart(const std::type_info& type);
// One event reader of each provider that has one, in table order: for a transcript.
AsrEventReaders makeAsrEventReaders();
// The provider's source languages, else the default provider's.
const QList<LanguageOption>& sourceLanguagesOf(const AsrProvider& provider);
// Every provider's source codes, in table order, each once.
const QStringList& knownLanguageCodes();

}  // namespace parlivo
