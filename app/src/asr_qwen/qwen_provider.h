// Qwen (DashScope's realtime recognition): its entry of the provider table. Its section of the
// configuration, "qwen", holds its key, address, model and language hints; a non-empty key
// chooses it, over the document's "provider", and the environment can add the section
// (DASHSCOPE_API_KEY, QWEN_ASR_MODEL, DASHSCOPE_WS_URL). Its sessions take the hot words and the
// language hints with each start, and leave translation to the language model
// (qwen_session_opener.h); its events are named in the header's "event" (qwen_event_reader.h).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "asr_seam/asr_provider.h"
#include "config/language_options.h"

namespace parlivo {

const AsrProvider& qwenProvider();

inline const QString kDefaultQwenUrl = QStringLiteral("wss://dashscope.aliyuncs.com/api-ws/v1/inference");
inline const QString kDefaultQwenModel = QStringLiteral("qwen-audio-3.1-asr-flash-streaming");

// Its source languages, in display order.
const QList<LanguageOption>& qwenSourceLanguages();
// Qwen's language hints for a source language code.
QStringList qwenLanguageHints(const QString& code);

}  // namespace parlivo
