// The chat-completions client: one non-streaming request per call, two messages (the system
// prompt, then the user content), the answer's first choice as text. Every failure is an
// LlmException with a message for the user; empty input is refused before any connection.
#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "config/llm_config.h"
#include "llm/llm_exception.h"
#include "net/http_client.h"

namespace parlivo {

struct ChatMessage {
  QString role;  // "system" or "user"
  QString content;
};

class LlmService {
 public:
  // A free question, without meeting content.
  static QCoro::Task<QString> chat(LlmConfig config, QString question);
  // A question answered from the transcript lines.
  static QCoro::Task<QString> ask(LlmConfig config, QStringList lines, QString question);
  // A template's system prompt over the lines, limited to `scope` when it is not blank.
  static QCoro::Task<QString> template_(LlmConfig config, QString systemPrompt, QStringList lines,
                                        QString scope = QString());
  // `template_` with the prompt of the minutes template.
  static QCoro::Task<QString> summarize(LlmConfig config, QStringList lines, QString scope = QString());
  // Merges a running summary with new transcript text.
  static QCoro::Task<QString> compress(LlmConfig config, QString summary, QString newText);
  // One caption line into the named language, with the configured model ("deepseek-flash" when
  // the configuration names none).
  static QCoro::Task<QString> translate(LlmConfig config, QString text, QString targetLanguage);

  // The trimmed, non-empty lines, each with "\n", up to the first one that would pass 40,000
  // UTF-16 units.
  static QString _transcript(const QStringList& lines);
  static QCoro::Task<QString> _chat(LlmConfig config, QList<ChatMessage> messages);
  static QString _endpoint(const QString& baseUrl);

  static constexpr qsizetype kTranscriptLimit = 40'000;
  static inline const QString kTranslateModel = QStringLiteral("deepseek-flash");
  // 15 s to connect, 120 s for the answer's headers, 180 s in all; an answer of at most 4 MiB
  // (the request asks for one answer, not a stream of pieces).
  static HttpLimits limits;
};

}  // namespace parlivo
