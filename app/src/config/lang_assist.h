// The language-assist flag: read once at start-up from "ov-lang-assist" (absent: off). No
// control of the interface writes it.
#pragma once

namespace parlivo {

class Preferences;

struct LangAssist {
  static bool enabled;
  static void load(const Preferences& prefs);
};

}  // namespace parlivo
