// Runs the AT-SPI probe (a11y_probe.py) against this process while the event loop keeps
// answering its questions. Steps are JSON objects ("op", "role", "name"...); see the script.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace parlivo::testing {

class A11yProbe {
 public:
  // Runs the steps in one probe process; the results in order (empty on failure, with `error`).
  static QJsonArray run(const QJsonArray& steps, QString* error = nullptr, int timeoutMs = 30000);

  // One-step shortcuts.
  static bool find(const QString& role, const QString& name);
  static bool press(const QString& role, const QString& name);
  static bool setText(const QString& role, const QString& name, const QString& text);
  static QString text(const QString& role, const QString& name);
  static QJsonArray list(const QString& role = {});
  // What a screen reader can read of the first match: "name", "description", "text", "states"
  // (e.g. "checked"), "value" (null without a value), "subtree" (every text below); empty when
  // not found.
  static QJsonObject describe(const QString& role, const QString& name);
};

}  // namespace parlivo::testing
