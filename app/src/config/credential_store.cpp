/*
 * Keeps named texts in the system keychain, with a JSON file to fall back on.
 * KeychainCredentialStore runs one job for each read or write through runJob() and turns to
 * FileCredentialStore when the job fails or times out. The file holds one object with a member for
 * each name, and a change rewrites it whole.
 */
#include "config/credential_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <QFile>
#include <QPointer>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/data_folder.h"
#include "common/json_nesting.h"
#include "common/private_file.h"

namespace parlivo {
namespace {

using Json = nlohmann::ordered_json;

// A missing file gives an empty object, an unreadable one gives none. The callers depend on the
// difference: write() starts afresh in both cases, while remove() reports failure for the second.
std::optional<Json> readFileObject(const QString& path) {
  if (!QFile::exists(path)) return Json::object();
  const std::optional<QByteArray> bytes = readSmallFile(path);
  if (!bytes) return std::nullopt;
  try {
    Json doc = parseJson(std::string_view(bytes->constData(), size_t(bytes->size())));
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// After a time-out `error` still says NoError, so `finished` has to be tested with it.
struct JobOutcome {
  bool finished = false;
  QKeychain::Error error = QKeychain::NoError;
  QString text;
};

// Runs a keychain job to its end or the time limit. The job deletes itself once finished, also
// after a time-out.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  // Shared with the handler below, because a job that outlasts the time limit finishes after this
  // coroutine has returned.
  auto outcome = std::make_shared<JobOutcome>();
  job->setAutoDelete(true);
  QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* j) {
    outcome->finished = true;
    outcome->error = j->error();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) outcome->text = read->textData();
  });
  // Set up before start(), so that an early finish is not missed, and after the handler above,
  // which Qt then calls first: the outcome is filled in before the wait ends.
  auto done = qCoro(job, &QKeychain::Job::finished, timeout);
  job->start();
  co_await std::move(done);
  co_return *outcome;
}

}  // namespace

FileCredentialStore::FileCredentialStore(QString path) : path_(std::move(path)) {}

QString FileCredentialStore::defaultPath() {
  const QString dir = appDataDir();
  return dir.isEmpty() ? QString() : dir + QStringLiteral("/credentials.json");
}

QCoro::Task<std::optional<QString>> FileCredentialStore::read(QString name) {
  if (path_.isEmpty()) co_return std::nullopt;
  const auto doc = readFileObject(path_);
  if (!doc) co_return std::nullopt;
  auto it = doc->find(name.toStdString());
  if (it == doc->end() || !it->is_string()) co_return std::nullopt;
  co_return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<bool> FileCredentialStore::write(QString name, QString value) {
  if (path_.isEmpty()) co_return false;
  // A file that cannot be read as an object is replaced: it only ever holds cached values.
  Json doc = readFileObject(path_).value_or(Json::object());
  // The other names in the file are kept. Nothing is awaited between reading and writing, so calls
  // on one thread cannot interleave here.
  doc[name.toStdString()] = value.toStdString();
  co_return writePrivateFile(path_, QByteArray::fromStdString(doc.dump()));
}

bool FileCredentialStore::remove(const QString& name) {
  if (path_.isEmpty() || !QFile::exists(path_)) return true;
  auto doc = readFileObject(path_);
  if (!doc) return false;
  // A name that is not in the file counts as removed, and the file is not rewritten.
  if (doc->erase(name.toStdString()) == 0) return true;
  return writePrivateFile(path_, QByteArray::fromStdString(doc->dump()));
}

KeychainCredentialStore::KeychainCredentialStore(QString service, std::unique_ptr<FileCredentialStore> fallback)
    : service_(std::move(service)), fallback_(std::move(fallback)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString name) {
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setKey(name);
  const JobOutcome outcome = co_await runJob(job, keychainTimeout);
  // A name the keychain does not hold is also an error, so an entry written to the file earlier is
  // still found.
  if (outcome.finished && outcome.error == QKeychain::NoError) co_return outcome.text;
  co_return co_await fallback_->read(name);
}

QCoro::Task<bool> KeychainCredentialStore::write(QString name, QString value) {
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setKey(name);
  job->setTextData(value);
  const JobOutcome outcome = co_await runJob(job, keychainTimeout);
  if (outcome.finished && outcome.error == QKeychain::NoError) {
    // Otherwise a later read that falls back on the file would return the older value.
    fallback_->remove(name);
    co_return true;
  }
  co_return co_await fallback_->write(name, value);
}

}  // namespace parlivo
