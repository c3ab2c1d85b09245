/*
 * Builds the settings of a provider from a local JSON file, a cached remote document and the
 * environment, and saves changes to the local file. search picks the file, readLocal turns it into
 * a document or falls back to the built-in one, merged lays that under the remote document and
 * adds the Qwen section, and _fromJson makes typed settings of the result. load and
 * loadInBackground both take this path. Saving starts from the local document, not the merged one:
 * saveLocal changes a few fields and saveRaw writes the whole.
 */
#include "config/asr_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>

#include "async/on_worker.h"
#include "common/data_folder.h"
#include "common/json_nesting.h"
#include "common/private_file.h"
#include "config/deployment_settings.h"
#include "config/llm_config.h"
#include "config/remote_config.h"
#include "parlivo/log.h"

namespace parlivo {
namespace cj = configjson;
namespace {

// The folder where the upward search starts. The hook's answer counts only when it is there and
// not empty.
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
  // stat follows symbolic links, so the owner and mode checked are those of the target, not of the
  // link.
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("it cannot be examined");
  const bool mine = st.st_uid == ::geteuid();
  if (!mine && st.st_uid != 0) return QStringLiteral("it belongs to another user");
  if ((st.st_mode & S_IWOTH) != 0) return QStringLiteral("anyone can write it");
  // With mode 0664 the user's own file is read and logged, while one of root's is refused to any
  // other user. Mode 0666 was refused above for both.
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
  // saveRaw looks here so as not to replace a file that was passed over.
  QList<Skipped> skipped;

  // True when `path` is taken; a candidate that exists but is skipped is noted.
  bool take(const QString& path) {
    // A missing path or a folder is no candidate: it is neither logged nor noted in `skipped`.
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

// The first candidate taken wins: the file named by the environment, the user's own, those under
// the current directory, then those in the executable's folder and above it. A skipped candidate
// does not end the search, so an unusable file in ORVELLE_ASR_CONFIG leads on to the next places.
Search search() {
  Search s;
  const QString fromEnv = qEnvironmentVariable("ORVELLE_ASR_CONFIG");
  if (!fromEnv.isEmpty() && s.take(fromEnv)) return s;
  if (const QString mine = AsrConfig::userConfigFile(); !mine.isEmpty() && s.take(mine)) return s;
  for (const QString& rel : {QStringLiteral("config/asr.json"), QStringLiteral("app/config/asr.json")})
    if (s.take(rel)) return s;
  QDir dir(executableDir());
  // Looks in at most 12 folders, the executable's own first. From /a/b/c it tries /a/b/c, /a/b, /a
  // and /, then stops at the root.
  for (int i = 0; i < 12; ++i) {
    for (const QString& rel : {QStringLiteral("config/asr.json"), QStringLiteral("app/config/asr.json")})
      if (s.take(dir.absoluteFilePath(rel))) return s;
    if (dir.isRoot() || !dir.cdUp()) break;
  }
  return s;
}

// The local document and where it came from.
struct LocalDocument {
  Json document;
  QString path;    // the file found; empty: none, the built-in default
  QString unread;  // why the file found could not be read (the document is then the default)
};

// A file that cannot be read or parsed gives the built-in document. `path` and `unread` tell the
// outcomes apart: both are empty when no file was found, `path` alone is set when it was read, and
// `unread` holds the reason when it was not. saveLocal relies on that difference.
LocalDocument readLocal() {
  const std::optional<QString> path = search().found;
  if (!path) return {AsrConfig::_builtin(), {}, {}};
  QString why;
  if (const std::optional<QByteArray> bytes = readSmallFile(*path, kMaxSettingsFileBytes, &why)) {
    try {
      Json doc = parseJson(std::string_view(bytes->constData(), size_t(bytes->size())));
      if (doc.is_object()) return {std::move(doc), *path, {}};
      why = QStringLiteral("not a JSON object");
    } catch (const std::exception& e) {
      // Malformed, too deeply nested and too wide JSON all arrive here as exceptions of parseJson,
      // and their message becomes the reason.
      why = QString::fromUtf8(e.what());
    }
  }
  logLine(QStringLiteral("[asr-config] %1 not read (%2): the built-in default is used").arg(*path, why));
  return {AsrConfig::_builtin(), *path, why};
}

// Gives the fallback when there is no value. The range is checked before the cast, which would
// wrap: -1 would become 4294967295, and 4294967296 would become 0.
quint32 unsigned32(const Json& object, const char* key, const QString& where, quint32 fallback) {
  const auto v = cj::integer(object, key, where);
  if (!v) return fallback;
  if (*v < 0 || *v > qint64(std::numeric_limits<quint32>::max()))
    throw ConfigTypeError(QStringLiteral("type error: \"%1\" must be an unsigned 32-bit integer").arg(where));
  return quint32(*v);
}

// The tingwu fields in which the local document wins over a remote one. Other fields, such as
// region or appKey, are taken from the remote document alone when there is one.
const char* const kLocalTingwuKeys[] = {"sourceLanguage",       "languageHints",      "translationTargets",
                                        "outputLevel",          "diarizationEnabled", "speakerCount",
                                        "othersSourceLanguage", "othersLanguageHints"};

}  // namespace

// Empty when there is no configuration folder. search then leaves this candidate out, and saveRaw
// refuses to save unless another file was found.
QString AsrConfig::userConfigFile() {
  const QString dir = appConfigDir();
  return dir.isEmpty() ? QString() : dir + QStringLiteral("/asr.json");
}

std::optional<QString> AsrConfig::_findConfigFile() { return search().found; }

// The document used when no local file is read. It does not fill gaps in a file that is read: a
// field missing there gets its default from _fromJson, which can differ. sourceLanguage is
// "multilingual" here but "cn" there, and diarizationEnabled is true here but false there.
Json AsrConfig::_builtin() {
  Json tingwu = Json::object();
  tingwu["accessKeyId"] = cj::toStd(deployment::tingwuAccessKeyId());
  tingwu["accessKeySecret"] = cj::toStd(deployment::tingwuAccessKeySecret());
  tingwu["appKey"] = cj::toStd(deployment::tingwuAppKey());
  tingwu["region"] = "cn-beijing";
  tingwu["sourceLanguage"] = "multilingual";
  tingwu["languageHints"] = Json::array({"ko", "cn"});
  tingwu["othersSourceLanguage"] = "cn";
  tingwu["othersLanguageHints"] = Json::array();
  tingwu["translationTargets"] = Json::array();
  tingwu["outputLevel"] = 2;
  tingwu["diarizationEnabled"] = true;
  tingwu["speakerCount"] = 0;
  Json generic = Json::object();
  generic["url"] = "wss://asr.example.com/v1/listen?encoding=linear16&sample_rate=16000&channels=1";
  generic["token"] = "YOUR_OWN_API_KEY";
  Json llm = Json::object();
  llm["apiKey"] = "";
  llm["model"] = "deepseek-flash";
  llm["baseUrl"] = cj::toStd(LlmConfig::kDefaultBaseUrl);
  Json doc = Json::object();
  doc["provider"] = "tingwu";
  doc["tingwu"] = std::move(tingwu);
  doc["generic"] = std::move(generic);
  doc["llm"] = std::move(llm);
  return doc;
}

Json AsrConfig::_loadLocal() { return readLocal().document; }

// Does nothing without DASHSCOPE_API_KEY, and leaves a section alone that has a non-empty apiKey
// of its own. A section without one is replaced whole, so its model, url and hints give way to
// those set below.
void AsrConfig::_injectEnvQwen(Json& document) {
  const QString key = qEnvironmentVariable("DASHSCOPE_API_KEY");
  if (key.isEmpty()) return;
  if (auto q = document.find("qwen"); q != document.end() && q->is_object()) {
    if (auto k = q->find("apiKey"); k != q->end() && k->is_string() && !k->get_ref<const std::string&>().empty())
      return;
  }
  Json qwen = Json::object();
  qwen["apiKey"] = cj::toStd(key);
  // A variable that is set but empty counts as set, so the default applies only when it is absent.
  qwen["model"] = cj::toStd(qEnvironmentVariableIsSet("QWEN_ASR_MODEL") ? qEnvironmentVariable("QWEN_ASR_MODEL")
                                                                        : kDefaultQwenModel);
  qwen["url"] = cj::toStd(qEnvironmentVariableIsSet("DASHSCOPE_WS_URL") ? qEnvironmentVariable("DASHSCOPE_WS_URL")
                                                                        : kDefaultQwenUrl);
  qwen["languageHints"] = Json::array();
  document["qwen"] = std::move(qwen);
}

namespace {
// The merge's steps 3 to 5: a non-empty remote document over the local one, the Qwen environment.
Json merged(const Json& local, const std::optional<Json>& remote) {
  Json doc;
  if (remote && remote->is_object() && !remote->empty()) {
    // The remote document is the base: its provider and sections stand, and local sections other
    // than tingwu are dropped. If the local tingwu has sourceLanguage "ko" and region "r1" and the
    // remote one has "cn" and "r2", the result has "ko" and "r2".
    doc = *remote;
    if (auto lt = local.find("tingwu"); lt != local.end() && lt->is_object()) {
      Json tingwu = Json::object();
      // A remote document without a tingwu section still gets one, holding only the listed local
      // fields.
      if (auto rt = remote->find("tingwu"); rt != remote->end() && rt->is_object()) tingwu = *rt;
      for (const char* key : kLocalTingwuKeys)
        if (auto v = lt->find(key); v != lt->end() && !v->is_null()) tingwu[key] = *v;
      doc["tingwu"] = std::move(tingwu);
    }
  } else {
    doc = local;
  }
  // Done last, so that it works on whichever document was chosen; a Qwen key in that document wins
  // over the environment's.
  AsrConfig::_injectEnvQwen(doc);
  return doc;
}
}  // namespace

// Reads the local file on the calling thread; loadInBackground hands that reading to a worker.
Json AsrConfig::loadRaw(const Clock& clock) { return merged(_loadLocal(), RemoteConfig::cached(clock)); }

// The clock is held by reference and used after the first co_await, so it must outlive the task.
QCoro::Task<AsrConfig> AsrConfig::loadInBackground(const Clock& clock) {
  const Json local = co_await onWorker<Json>([] { return readLocal().document; });
  const std::optional<Json> remote = co_await RemoteConfig::cachedInBackground(clock);
  co_return _fromJson(merged(local, remote));
}

// The order of the tests decides. An empty document takes its address and token from ASR_URL and
// ASR_TOKEN. A qwen section with a key wins whatever `provider` says, so "tingwu" beside a filled
// qwen.apiKey gives qwen. Then comes tingwu, and any other provider name, known or not, ends as
// generic.
AsrConfig AsrConfig::_fromJson(const Json& document) {
  AsrConfig config;
  if (document.empty()) {
    config.provider = AsrProvider::generic;
    config.url = qEnvironmentVariable("ASR_URL");
    config.token = qEnvironmentVariable("ASR_TOKEN");
    return config;
  }
  const QString provider =
      cj::text(document, "provider", QStringLiteral("provider")).value_or(QStringLiteral("generic"));
  if (const Json* q = cj::object(document, "qwen", QStringLiteral("qwen"))) {
    const QString key = cj::text(*q, "apiKey", QStringLiteral("qwen.apiKey")).value_or(QString()).trimmed();
    // A key of blanks only is empty after trimming, so the choice falls through to `provider`.
    if (!key.isEmpty()) {
      QwenStartConfig qwen;
      qwen.apiKey = key;
      qwen.url = cj::text(*q, "url", QStringLiteral("qwen.url")).value_or(kDefaultQwenUrl);
      qwen.model = cj::text(*q, "model", QStringLiteral("qwen.model")).value_or(kDefaultQwenModel);
      qwen.languageHints = cj::texts(*q, "languageHints", QStringLiteral("qwen.languageHints")).value_or(QStringList());
      config.provider = AsrProvider::qwen;
      config.qwen = qwen;
      return config;
    }
  }
  if (provider == QLatin1String("tingwu")) {
    // Stands in for a missing section, so that the fields below take their defaults without a null
    // check on each. It is static because `t` is a reference to it.
    static const Json empty = Json::object();
    const Json* section = cj::object(document, "tingwu", QStringLiteral("tingwu"));
    const Json& t = section ? *section : empty;
    auto where = [](const char* key) { return QStringLiteral("tingwu.") + QLatin1String(key); };
    TingwuStartConfig tingwu;
    tingwu.accessKeyId = cj::text(t, "accessKeyId", where("accessKeyId")).value_or(QString());
    tingwu.accessKeySecret = cj::text(t, "accessKeySecret", where("accessKeySecret")).value_or(QString());
    tingwu.appKey = cj::text(t, "appKey", where("appKey")).value_or(QString());
    tingwu.region = cj::text(t, "region", where("region")).value_or(QStringLiteral("cn-beijing"));
    tingwu.sourceLanguage = cj::text(t, "sourceLanguage", where("sourceLanguage")).value_or(QStringLiteral("cn"));
    tingwu.languageHints = cj::texts(t, "languageHints", where("languageHints")).value_or(QStringList());
    tingwu.translationTargets = cj::texts(t, "translationTargets", where("translationTargets")).value_or(QStringList());
    tingwu.outputLevel = unsigned32(t, "outputLevel", where("outputLevel"), 2);
    tingwu.diarizationEnabled = cj::boolean(t, "diarizationEnabled", where("diarizationEnabled")).value_or(false);
    tingwu.speakerCount = unsigned32(t, "speakerCount", where("speakerCount"), 0);
    config.provider = AsrProvider::tingwu;
    config.tingwu = tingwu;
    return config;
  }
  const Json* g = cj::object(document, "generic", QStringLiteral("generic"));
  config.provider = AsrProvider::generic;
  // Without a generic section, url and token keep what a new AsrConfig holds.
  if (g) {
    config.url = cj::text(*g, "url", QStringLiteral("generic.url")).value_or(QString());
    config.token = cj::text(*g, "token", QStringLiteral("generic.token")).value_or(QString());
  }
  return config;
}

AsrConfig AsrConfig::load(const Clock& clock) { return _fromJson(loadRaw(clock)); }

// Writes to the file the search finds now, or to the user's own file when it finds none. Failures
// to find a place or to write throw ConfigWriteError.
void AsrConfig::saveRaw(const Json& document) {
  const Search found = search();
  QString path = found.found.value_or(userConfigFile());
  if (path.isEmpty())
    throw ConfigWriteError(QStringLiteral("cannot save the configuration: neither XDG_CONFIG_HOME nor HOME is set"));
  // With no file found, `path` is the user's own file. If that one exists but was skipped, for
  // instance because anyone can write it, saving would replace contents that were never read.
  if (!found.found)
    for (const Skipped& s : found.skipped)
      if (s.path == path)
        throw ConfigWriteError(
            QStringLiteral("cannot save the configuration: %1 was not read (%2) and is left as it is").arg(path, s.reason),
            path, true);
  // Through symbolic links to the file itself, so that the rename below replaces the target.
  for (int hops = 0; QFileInfo(path).isSymLink(); ++hops) {
    // Up to 40 links are followed. A path that is still a link after that throws, which also ends
    // a ring of links.
    if (hops == 40)
      throw ConfigWriteError(QStringLiteral("cannot save the configuration: too many symbolic links at ") + path, path);
    path = QFileInfo(path).symLinkTarget();
  }
  QString error;
  if (!writePrivateFile(path, QByteArray::fromStdString(document.dump(2)), &error))
    throw ConfigWriteError(QStringLiteral("cannot save the configuration: ") + error, path);
}

// Because it starts from the local document, remote values and a Qwen key from the environment do
// not get into the file. Fields and sections not set here keep their values. Without a local file,
// the built-in document is the start and is written out whole.
void AsrConfig::saveLocal(const TingwuLanguageSettings& settings) {
  LocalDocument read = readLocal();
  // The document held now is the built-in default, and saving it would overwrite the file that
  // could not be read.
  if (!read.unread.isEmpty())
    throw ConfigWriteError(QStringLiteral("cannot save the configuration: %1 could not be read (%2) and is left as it is")
                               .arg(read.path, read.unread),
                           read.path, true);
  Json local = std::move(read.document);
  Json tingwu = Json::object();
  if (const Json* t = cj::object(local, "tingwu", QStringLiteral("tingwu"))) tingwu = *t;
  tingwu["sourceLanguage"] = cj::toStd(settings.sourceLanguage);
  // The setting is a single language but the document holds a list: "ko" is stored as a list of
  // one, and an empty setting as an empty list.
  tingwu["translationTargets"] =
      settings.translationTarget.isEmpty() ? Json::array() : cj::fromStrings(QStringList{settings.translationTarget});
  tingwu["outputLevel"] = settings.outputLevel;
  tingwu["diarizationEnabled"] = settings.diarizationEnabled;
  // These two are not part of the settings given, so they are filled in only where missing.
  if (!cj::present(tingwu, "languageHints")) tingwu["languageHints"] = Json::array();
  if (!cj::present(tingwu, "speakerCount")) tingwu["speakerCount"] = 0;
  local["tingwu"] = std::move(tingwu);
  // saveRaw searches again instead of using read.path, so it writes to the file found at that
  // moment.
  saveRaw(local);
}

}  // namespace parlivo
