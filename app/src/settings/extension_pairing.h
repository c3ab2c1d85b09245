// Opening the companion extension's options page with the pairing text filled in, in Google
// Chrome, else Chromium.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>

namespace parlivo {

// How a started program went: it could not be started, it ended with this exit status, or it
// was still running after the grace time (a browser that is now the running browser).
struct LaunchResult {
  bool started = false;
  std::optional<int> exitCode;  // none while still running
};

// Runs `program` with `args` (an argument list, never a shell).
using ProgramLauncher = std::function<QCoro::Task<LaunchResult>(QString program, QStringList args)>;

class ExtensionPairing {
 public:
  static inline const QString kExtensionId = QStringLiteral("hmplkcbdnlgcjeoaefeabchmejcmgbad");
  static inline const QStringList kBrowsers{QStringLiteral("google-chrome"), QStringLiteral("chromium")};
  // A browser that hands the address to a running one ends at once; one that becomes the
  // browser keeps running. Settable so tests run quickly.
  static inline int graceMs = 3000;

  // "chrome-extension://<id>/options.html?pair=" and the pairing text encoded as a URI component.
  static QString address(const QString& pairing);
  // The percent-encoding of a URI component: everything but letters, digits and -_.!~*'() is
  // escaped (UTF-8).
  static QString encodeUriComponent(const QString& text);

  // Tries each browser in turn: true when one was started and did not fail (exit status 0, or
  // still running after the grace time).
  static QCoro::Task<bool> open(QString address, ProgramLauncher launcher = {});

  // The real launcher (QProcess).
  static QCoro::Task<LaunchResult> launch(QString program, QStringList args);
};

}  // namespace parlivo
