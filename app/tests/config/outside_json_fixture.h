// The program's readers of outside JSON, each ready to be fed one document: a loopback server
// answers for the configuration, token and update services and for the webhook's host, and the
// answer limits are raised so that the rule under test, not a size limit, is what refuses it.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <exception>
#include <functional>

#include "config_fixture.h"
#include "fake_clock.h"
#include "http_test_server.h"
#include "kept_limits.h"
#include "net/http_client.h"

namespace parlivo::testing {

class OutsideJsonFixture : public ConfigFixture {
 protected:
  // One reader: its name, what the program made of a document (`run`), and what it must make.
  struct EntryPoint {
    const char* name;
    std::function<QString(const QByteArray& document)> run;
    QString expected;
  };

  explicit OutsideJsonFixture(const HttpLimits& limits) {
    KeptOutboundLimits::setAll(limits);
    mapHostForTests("open.feishu.cn", "127.0.0.1");
  }
  ~OutsideJsonFixture() override { clearHostMappings(); }

  // The failure text of a task, or "no failure".
  template <typename T>
  static QString failureOf(QCoro::Task<T>&& task) {
    try {
      await(std::move(task));
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return QStringLiteral("no failure");
  }

  KeptOutboundLimits keptLimits_;
  HttpTestServer server_;
  ScopedEnvVar backend_{"ORVELLE_CONFIG_URL", server_.baseUrl().toUtf8()};
  ScopedEnvVar feed_{"ORVELLE_UPDATE_URL", (server_.baseUrl() + "/update.json").toUtf8()};
  FakeClock clock_;
};

}  // namespace parlivo::testing
