// A clean place for the configuration's tests: a temporary HOME, an empty working directory,
// a deep folder standing in for the executable's, none of the configuration's variables set,
// and no remote configuration in memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "asr/asr_config.h"
#include "config/remote_config.h"
#include "test_support.h"

namespace parlivo::testing {

// Makes the configuration search take `dir` for the executable's folder (empty: the executable's
// own), through parlivo_test_executable_dir in config/asr_config.h.
void setExecutableDirForTests(const QString& dir);

class ConfigFixture : public ::testing::Test {
 protected:
  ConfigFixture() {
    for (const char* name : {"ORVELLE_ASR_CONFIG", "ORVELLE_CONFIG_URL", "DASHSCOPE_API_KEY", "QWEN_ASR_MODEL",
                             "DASHSCOPE_WS_URL", "ASR_URL", "ASR_TOKEN", "DEEPSEEK_API_KEY", "http_proxy",
                             "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<ScopedEnvVar>(name, std::nullopt));
    oldCwd_ = QDir::currentPath();
    QDir().mkpath(cwd());
    QDir::setCurrent(cwd());
    QString exe = root_.path() + "/install";
    for (int i = 0; i < 13; ++i) exe += QStringLiteral("/d%1").arg(i);
    exeDir_ = exe;
    QDir().mkpath(exeDir_);
    setExecutableDirForTests(exeDir_);
    RemoteConfig::forgetMemoryCopy();
  }
  ~ConfigFixture() override {
    QDir::setCurrent(oldCwd_);
    setExecutableDirForTests(QString());
    RemoteConfig::forgetMemoryCopy();
  }

  QString cwd() const { return root_.path() + "/work"; }
  QString exeDir() const { return exeDir_; }
  // The executable's folder or one of its parents, `levels` up.
  QString exeAncestor(int levels) const {
    QDir d(exeDir_);
    for (int i = 0; i < levels; ++i) d.cdUp();
    return d.absolutePath();
  }

  static void writeFile(const QString& path, const QByteArray& bytes,
                        QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    f.setPermissions(perms);
  }
  static QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
  }

  // A remote configuration in the cache file, fetched `ageMs` before now.
  void writeRemoteCache(const Json& config, qint64 fetchedAt) {
    Json file = Json::object();
    file["fetchedAt"] = fetchedAt;
    file["config"] = config;
    writeFile(RemoteConfig::cacheFilePath(), QByteArray::fromStdString(file.dump()));
  }

  TempHome home_;
  QTemporaryDir root_;

 private:
  std::vector<std::unique_ptr<ScopedEnvVar>> env_;
  QString oldCwd_;
  QString exeDir_;
};

inline Json parse(const char* text) { return Json::parse(text); }

}  // namespace parlivo::testing
