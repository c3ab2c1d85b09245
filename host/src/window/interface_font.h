// The interface's font. Its texts are Chinese with some Latin: set in the desktop's sans-serif
// face for Simplified Chinese, both come from one face, with the Simplified forms of the
// characters and their punctuation, and each size and weight loads one font engine instead of a
// Latin one and a Chinese fallback beside it.
#pragma once

#include <QString>
#include <future>

namespace parlivo::host {

// The family fontconfig gives sans-serif text in Simplified Chinese; empty when no installed
// font covers the language. `configFile`: a fontconfig configuration to ask instead of the
// desktop's.
QString simplifiedChineseSansFamily(const QString& configFile = {});

// The interface's families: the Chinese face (empty: the default font stays) and the desktop's
// monospaced face.
struct InterfaceFamilies {
  QString chinese;
  QString monospace;
};
InterfaceFamilies lookUpInterfaceFamilies();

// Makes the Chinese face the application's font, at the size the application's font has, and
// the first fallback of monospaced text. Called once the application object exists, before any
// screen. True when a face was set.
bool useInterfaceFamilies(const InterfaceFamilies& families);
bool useSimplifiedChineseFont();

// The look-up on a thread of its own, from construction on (the application object exists):
// it runs while the window and the graphics driver load. It also fills Qt's font database and
// the fallback lists of the faces, which the first screen then finds ready.
class InterfaceFontLookup {
 public:
  InterfaceFontLookup();
  ~InterfaceFontLookup();
  InterfaceFontLookup(const InterfaceFontLookup&) = delete;
  InterfaceFontLookup& operator=(const InterfaceFontLookup&) = delete;

  // Waits for the look-up and uses it (once).
  bool apply();

 private:
  std::future<InterfaceFamilies> families_;
};

}  // namespace parlivo::host
