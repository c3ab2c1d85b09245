// The AI bar's slash commands: the fixed table, the suggestions for an input, and how a sent
// text splits into the command word and the rest.
#pragma once

#include <QList>
#include <QString>

namespace parlivo {

struct AiCommand {
  QString command;  // "/纪要"…
  QString description;
  bool operator==(const AiCommand&) const = default;
};

// In the order shown.
const QList<AiCommand>& aiCommands();

// The rows suggested for the input: none unless it starts with "/" and holds no whitespace; then
// every command whose text after "/" contains the lower-cased text after the input's "/".
QList<AiCommand> _commandMatches(const QString& input);

// "/word rest" (the rest may span lines): the word after "/" and the trimmed rest; both empty when
// the text is no slash command.
struct SlashText {
  QString word;
  QString rest;
};
SlashText splitSlash(const QString& text);

// Commands that wait for text after them: accepting one leaves the command and a space.
bool commandTakesText(const QString& command);

}  // namespace parlivo
