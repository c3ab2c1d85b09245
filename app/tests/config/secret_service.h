// A private Secret Service for a test: its own D-Bus session bus and gnome-keyring-daemon
// (secrets component, with a login keyring unlocked by a test password) in a temporary folder. `available()`
// tells whether both came up; the environment points at the bus while the object lives.
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "test_support.h"

namespace parlivo::testing {

class PrivateSecretService {
 public:
  PrivateSecretService() {
    const QString dbus = QStandardPaths::findExecutable("dbus-daemon");
    const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
    if (dbus.isEmpty() || keyring.isEmpty()) {
      why_ = "dbus-daemon or gnome-keyring-daemon is not installed";
      return;
    }
    const QString runtime = dir_.path() + "/run";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString address = "unix:path=" + dir_.path() + "/bus";
    bus_.start(dbus, {"--session", "--nofork", "--nopidfile", "--address=" + address, "--print-address=1"});
    if (!bus_.waitForStarted(3000) || !bus_.waitForReadyRead(3000)) {
      why_ = "the D-Bus daemon did not start";
      return;
    }
    busEnv_ = std::make_unique<ScopedEnvVar>("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    runtimeEnv_ = std::make_unique<ScopedEnvVar>("XDG_RUNTIME_DIR", runtime.toUtf8());
    displayEnv_ = std::make_unique<ScopedEnvVar>("DISPLAY", std::nullopt);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    keyring_.setProcessEnvironment(env);
    keyring_.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
    if (!keyring_.waitForStarted(3000)) {
      why_ = "gnome-keyring-daemon did not start";
      return;
    }
    // The login keyring's password; with it the daemon creates the keyring, the default collection.
    keyring_.write("parlivo-test");
    keyring_.waitForBytesWritten(3000);
    keyring_.closeWriteChannel();

    QDBusConnection conn = QDBusConnection::connectToBus(address, "parlivo-secret-probe");
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
      if (conn.isConnected() && conn.interface()->isServiceRegistered("org.freedesktop.secrets")) {
        ready_ = true;
        break;
      }
      QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus("parlivo-secret-probe");
    if (!ready_) why_ = "the Secret Service did not appear on the bus";
  }

  ~PrivateSecretService() {
    for (QProcess* p : {&keyring_, &bus_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
      }
    }
  }

  bool available() const { return ready_; }
  const char* why() const { return why_; }

 private:
  QTemporaryDir dir_;
  QProcess bus_;
  QProcess keyring_;
  std::unique_ptr<ScopedEnvVar> busEnv_, runtimeEnv_, displayEnv_;
  bool ready_ = false;
  const char* why_ = "";
};

}  // namespace parlivo::testing
