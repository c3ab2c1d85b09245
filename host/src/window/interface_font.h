// The interface's font. Its texts are Chinese with some Latin: set in the desktop's sans-serif
// face for Simplified Chinese, both come from one face, with the Simplified forms of the
// characters and their punctuation, and each size and weight loads one font engine instead of a
// Latin one and a Chinese fallback beside it.
#pragma once

#include <QString>

namespace parlivo::host {

// The family fontconfig gives sans-serif text in Simplified Chinese; empty when no installed
// font covers the language. `configFile`: a fontconfig configuration to ask instead of the
// desktop's.
QString simplifiedChineseSansFamily(const QString& configFile = {});

// Makes that family the application's font, at the size the application's font has, and the
// first fallback of monospaced text. Called once the application object exists, before any
// window or screen. True when a family was set.
bool useSimplifiedChineseFont();

}  // namespace parlivo::host
