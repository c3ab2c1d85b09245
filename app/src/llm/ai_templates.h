// The four built-in AI prompt presets with their slash commands, and the user's own prompt
// ("ov-ai-prompt", kept trimmed).
#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace parlivo {

class Preferences;

struct AiTemplate {
  QString id;
  QString title;
  QString command;
  QString prompt;
  QString label;
};

// minutes, todos, actions, email, in this order.
const QList<AiTemplate>& aiTemplates();

// The template whose command is "/" followed by `name` (exact comparison).
std::optional<AiTemplate> templateForCommand(const QString& name);

QString loadCustomPrompt(const Preferences& prefs);
// Throws PreferencesWriteError when the preference cannot be written.
void saveCustomPrompt(Preferences& prefs, const QString& text);

inline const QString kCustomPromptKey = QStringLiteral("ov-ai-prompt");

}  // namespace parlivo
