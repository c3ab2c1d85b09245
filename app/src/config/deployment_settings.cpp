/*
 * Turns the macros given by the build into the QString values the program asks for; an undefined
 * macro falls back to "", so its getter returns an empty string.
 */
#include "config/deployment_settings.h"

// The build defines these for this file only (app/CMakeLists.txt).
#ifndef PARLIVO_TINGWU_ACCESS_KEY_ID
#define PARLIVO_TINGWU_ACCESS_KEY_ID ""
#endif
#ifndef PARLIVO_TINGWU_ACCESS_KEY_SECRET
#define PARLIVO_TINGWU_ACCESS_KEY_SECRET ""
#endif
#ifndef PARLIVO_TINGWU_APP_KEY
#define PARLIVO_TINGWU_APP_KEY ""
#endif
#ifndef PARLIVO_BACKEND_URL
#define PARLIVO_BACKEND_URL ""
#endif
#ifndef PARLIVO_WEBSITE_URL
#define PARLIVO_WEBSITE_URL ""
#endif

namespace parlivo::deployment {

// QStringLiteral builds its data at compile time, so the macro must expand to a quoted literal.
QString tingwuAccessKeyId() { return QStringLiteral(PARLIVO_TINGWU_ACCESS_KEY_ID); }
QString tingwuAccessKeySecret() { return QStringLiteral(PARLIVO_TINGWU_ACCESS_KEY_SECRET); }
QString tingwuAppKey() { return QStringLiteral(PARLIVO_TINGWU_APP_KEY); }
QString backendUrl() { return QStringLiteral(PARLIVO_BACKEND_URL); }
QString websiteUrl() { return QStringLiteral(PARLIVO_WEBSITE_URL); }

}  // namespace parlivo::deployment
