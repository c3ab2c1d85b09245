// Tingwu, Alibaba Cloud's meeting recognition: its entry of the provider table. Its section of
// the configuration, "tingwu", holds its credentials, region and app key beside the user's
// language settings (config/language_settings.h); "provider": "tingwu" chooses it, and the
// built-in default does. Its sessions authenticate with temporary credentials and take the hot
// words as a vocabulary kept by the service (tingwu_session_opener.h); its events are named in
// the header's "name" (tingwu_event_reader.h).
#pragma once

#include <QList>

#include "asr_seam/asr_provider.h"
#include "config/language_options.h"

namespace parlivo {

const AsrProvider& tingwuProvider();

// Its source languages, in display order.
const QList<LanguageOption>& tingwuSourceLanguages();

}  // namespace parlivo
