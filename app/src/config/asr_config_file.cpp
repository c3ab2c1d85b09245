#include "config/asr_config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/data_folder.h"
#include "common/json_nesting.h"
#include "common/private_file.h"
#include "config/llm_config.h"
#include "parlivo/log.h"

namespace parlivo {
namespace cj = configjson;
namespace {

QString executableDir() {
  const QString* dir = parlivo_test_executable_dir ? parlivo_test_executable_dir() : nullptr;
  if (dir && !dir->isEmpty()) return *dir;
  return QCoreApplication::applicationDirPath();
}

// Why a file that exists is not read; empty when it is read. Like ssh with its configuration,
// only a file of the user (or root) that nobody else can write, except that the user's own file
// that its group can write is read: a mask of 002, with a group of the user's own, makes such
// files.
QString skipReason(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("it cannot be examined");
  const bool mine = st.st_uid == ::geteuid();
  if (!mine && st.st_uid != 0) return QStringLiteral("it belongs to another user");
  if ((st.st_mode & S_IWOTH) != 0) return QStringLiteral("anyone can write it");
  if ((st.st_mode & S_IWGRP) != 0) {
    if (!mine) return QStringLiteral("others can write it");
    logLine(QStringLiteral("[asr-config] its group can write %1; read all the same").arg(path));
  }
  return {};
}

struct Skipped {
  QString path;
  QString reason;
};

// The file search, with the candidates that stand there and were skipped.
struct Search {
  std::optional<QString> found;
  QList<Skipped> skipped;

  // True when `path` is taken; a candidate that exists but is skipped is noted.
  bool take(const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    const QString reason = skipReason(path);
    if (reason.isEmpty()) {
      found = path;
      return true;
    }
    logLine(QStringLiteral("[asr-config] skipped %1: %2").arg(path, reason));
    skipped.append({path, reason});
    return false;
  }
};

Search search() {
  Search s;
  const QString fromEnv = qEnvironmentVariable("ORVELLE_ASR_CONFIG");
  if (!fromEnv.isEmpty() && s.take(fromEnv)) return s;
  if (const QString mine = AsrConfigFile::userConfigFile(); !mine.isEmpty() && s.take(mine)) return s;
  for (const QString& rel : {QStringLiteral("config/asr.json"), QStringLiteral("app/config/asr.json")})
    if (s.take(rel)) return s;
  QDir dir(executableDir());
  for (int i = 0; i < 12; ++i) {
    for (const QString& rel : {QStringLiteral("config/asr.json"), QStringLiteral("app/config/asr.json")})
      if (s.take(dir.absoluteFilePath(rel))) return s;
    if (dir.isRoot() || !dir.cdUp()) break;
  }
  return s;
}

// The members of the language section that a remote configuration leaves as the user set them.
const char* const kLocalLanguageKeys[] = {"sourceLanguage",       "languageHints",      "translationTargets",
                                          "outputLevel",          "diarizationEnabled", "speakerCount",
                                          "othersSourceLanguage", "othersLanguageHints"};

}  // namespace

QString AsrConfigFile::userConfigFile() {
  const QString dir = appConfigDir();
  return dir.isEmpty() ? QString() : dir + QStringLiteral("/asr.json");
}

std::optional<QString> AsrConfigFile::find() { return search().found; }

AsrConfigFile::Local AsrConfigFile::readLocal(const Json& builtin) {
  const std::optional<QString> path = search().found;
  if (!path) return {builtin, {}, {}};
  QString why;
  if (const std::optional<QByteArray> bytes = readSmallFile(*path, kMaxSettingsFileBytes, &why)) {
    try {
      Json doc = parseJson(std::string_view(bytes->constData(), size_t(bytes->size())));
      if (doc.is_object()) return {std::move(doc), *path, {}};
      why = QStringLiteral("not a JSON object");
    } catch (const std::exception& e) {
      why = QString::fromUtf8(e.what());
    }
  }
  logLine(QStringLiteral("[asr-config] %1 not read (%2): the built-in default is used").arg(*path, why));
  return {builtin, *path, why};
}

Json AsrConfigFile::builtinCommon() {
  Json llm = Json::object();
  llm["apiKey"] = "";
  llm["model"] = "deepseek-flash";
  llm["baseUrl"] = cj::toStd(LlmConfig::kDefaultBaseUrl);
  Json doc = Json::object();
  doc["llm"] = std::move(llm);
  return doc;
}

// The merge's steps 3 and 4: a non-empty remote document over the local one.
Json AsrConfigFile::merged(const Json& local, const std::optional<Json>& remote) {
  if (!remote || !remote->is_object() || remote->empty()) return local;
  Json doc = *remote;
  if (auto lt = local.find(kLanguageSection); lt != local.end() && lt->is_object()) {
    Json section = Json::object();
    if (auto rt = remote->find(kLanguageSection); rt != remote->end() && rt->is_object()) section = *rt;
    for (const char* key : kLocalLanguageKeys)
      if (auto v = lt->find(key); v != lt->end() && !v->is_null()) section[key] = *v;
    doc[kLanguageSection] = std::move(section);
  }
  return doc;
}

void AsrConfigFile::save(const Json& document) {
  const Search found = search();
  QString path = found.found.value_or(userConfigFile());
  if (path.isEmpty())
    throw ConfigWriteError(QStringLiteral("cannot save the configuration: neither XDG_CONFIG_HOME nor HOME is set"));
  if (!found.found)
    for (const Skipped& s : found.skipped)
      if (s.path == path)
        throw ConfigWriteError(
            QStringLiteral("cannot save the configuration: %1 was not read (%2) and is left as it is")
                .arg(path, s.reason),
            path, true);
  // Through symbolic links to the file itself, so that the rename below replaces the target.
  for (int hops = 0; QFileInfo(path).isSymLink(); ++hops) {
    if (hops == 40)
      throw ConfigWriteError(QStringLiteral("cannot save the configuration: too many symbolic links at ") + path, path);
    path = QFileInfo(path).symLinkTarget();
  }
  QString error;
  if (!writePrivateFile(path, QByteArray::fromStdString(document.dump(2)), &error))
    throw ConfigWriteError(QStringLiteral("cannot save the configuration: ") + error, path);
}

void AsrConfigFile::saveLanguageSettings(const LanguageSettings& settings, const Json& builtin) {
  Local read = readLocal(builtin);
  if (!read.unread.isEmpty())
    throw ConfigWriteError(
        QStringLiteral("cannot save the configuration: %1 could not be read (%2) and is left as it is")
            .arg(read.path, read.unread),
        read.path, true);
  Json local = std::move(read.document);
  Json section = Json::object();
  if (const Json* t = cj::object(local, kLanguageSection, QString::fromLatin1(kLanguageSection))) section = *t;
  section["sourceLanguage"] = cj::toStd(settings.sourceLanguage);
  section["translationTargets"] =
      settings.translationTarget.isEmpty() ? Json::array() : cj::fromStrings(QStringList{settings.translationTarget});
  section["outputLevel"] = settings.outputLevel;
  section["diarizationEnabled"] = settings.diarizationEnabled;
  if (!cj::present(section, "languageHints")) section["languageHints"] = Json::array();
  if (!cj::present(section, "speakerCount")) section["speakerCount"] = 0;
  local[kLanguageSection] = std::move(section);
  save(local);
}

}  // namespace parlivo
