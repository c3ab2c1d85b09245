#include "window/interface_font.h"

#include <fontconfig/fontconfig.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

namespace parlivo::host {

namespace {

// The family fontconfig matches for `generic` (in `language`, when given); empty when none
// matches, or when the match does not cover the language.
QString matchedFamily(FcConfig* config, const char* generic, const char* language) {
  const auto* const lang = reinterpret_cast<const FcChar8*>(language);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
  if (language) FcPatternAddString(pattern, FC_LANG, lang);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return {};
  QString family;
  FcLangSet* languages = nullptr;
  FcChar8* name = nullptr;
  // The best match may be a Latin face when no font has the language.
  const bool covers = !language || (FcPatternGetLangSet(match, FC_LANG, 0, &languages) == FcResultMatch &&
                                    FcLangSetHasLang(languages, lang) == FcLangEqual);
  if (covers && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = QString::fromUtf8(reinterpret_cast<const char*>(name));
  FcPatternDestroy(match);
  return family;
}

}  // namespace

QString simplifiedChineseSansFamily(const QString& configFile) {
  FcConfig* config = nullptr;  // the desktop's
  if (!configFile.isEmpty()) {
    config = FcConfigCreate();
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(configFile.toUtf8().constData()), FcFalse) ||
        !FcConfigBuildFonts(config)) {
      FcConfigDestroy(config);
      return {};
    }
  }
  const QString family = matchedFamily(config, "sans-serif", "zh-cn");
  if (config) FcConfigDestroy(config);
  return family;
}

InterfaceFamilies lookUpInterfaceFamilies() {
  InterfaceFamilies families{simplifiedChineseSansFamily(), {}};
  if (!families.chinese.isEmpty()) families.monospace = matchedFamily(nullptr, "monospace", nullptr);
  return families;
}

bool useInterfaceFamilies(const InterfaceFamilies& families) {
  if (families.chinese.isEmpty()) return false;
  QFont font = QGuiApplication::font();
  font.setFamilies({families.chinese});
  QGuiApplication::setFont(font);
  // Chinese in monospaced text (the banners, code) falls back to the same face first.
  if (!families.monospace.isEmpty()) {
    QFont::insertSubstitutions(QStringLiteral("monospace"), {families.monospace, families.chinese});
    QFont::insertSubstitution(families.monospace, families.chinese);
  }
  return true;
}

bool useSimplifiedChineseFont() { return useInterfaceFamilies(lookUpInterfaceFamilies()); }

InterfaceFontLookup::InterfaceFontLookup()
    : families_(std::async(std::launch::async, [] {
        InterfaceFamilies families = lookUpInterfaceFamilies();
        // Qt's font database, filled once per process, and the fallbacks of the faces the
        // screens use (kept for every thread; the font engines made here are this thread's).
        QFontDatabase::families();
        for (const QString& family : {families.chinese, families.monospace}) {
          if (family.isEmpty()) continue;
          QFont font(family);
          font.setPixelSize(13);
          QFontMetricsF(font).horizontalAdvance(QStringLiteral("Parlivo 就绪"));
        }
        return families;
      })) {}

InterfaceFontLookup::~InterfaceFontLookup() = default;

bool InterfaceFontLookup::apply() {
  if (!families_.valid()) return false;
  return useInterfaceFamilies(families_.get());
}

}  // namespace parlivo::host
