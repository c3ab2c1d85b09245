/*
 * Copies one stored preference into a process-wide flag; without a value it is false.
 */
#include "config/lang_assist.h"

#include "parlivo/platform.h"

namespace parlivo {

bool LangAssist::enabled = false;

void LangAssist::load(const Preferences& prefs) {
  enabled = prefs.boolValue(QStringLiteral("ov-lang-assist")).value_or(false);
}

}  // namespace parlivo
