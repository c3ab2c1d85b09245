// The update check: a small JSON feed {"version", "url", "notes"} tells whether a version newer
// than the running one is out. The feed is $ORVELLE_UPDATE_URL when set, else "/update.json" on
// the product's web site.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "net/http_client.h"

namespace parlivo {

struct UpdateInfo {
  QString version;
  QString url;
  bool operator==(const UpdateInfo&) const = default;
};

inline const QString kRunningVersion = QStringLiteral("1.0.0");

// A newer version with its download page, or none. Throws NetworkError, HttpError ("HTTP "
// and the status) or FormatError (a feed of the wrong form).
QCoro::Task<std::optional<UpdateInfo>> checkForUpdate();

// Negative, zero or positive as `version` is older than, equal to or newer than the running
// version, over the first three dot-separated numbers (a piece that is no number counts as 0).
int _cmp(const QString& version);

// 8 s to connect, 12 s for the answer's headers, 30 s in all; a feed of at most 1 MiB.
extern HttpLimits updateLimits;

}  // namespace parlivo
