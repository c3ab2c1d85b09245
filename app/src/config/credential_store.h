// Where the cached temporary credentials live: the Secret Service through QtKeychain when one
// answers, else "credentials.json" in the data folder (a JSON object of name to text, mode 0600,
// written to a temporary file and renamed). Values are secrets: never logged.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace parlivo {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
  virtual QCoro::Task<bool> write(QString name, QString value) = 0;
};

class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(QString path = defaultPath());
  static QString defaultPath();  // <data folder>/credentials.json

  QCoro::Task<std::optional<QString>> read(QString name) override;
  QCoro::Task<bool> write(QString name, QString value) override;
  bool remove(const QString& name);  // true when nothing of it is left in the file
  const QString& path() const { return path_; }

 private:
  QString path_;
};

class KeychainCredentialStore final : public CredentialStore {
 public:
  explicit KeychainCredentialStore(
      QString service = QStringLiteral("Parlivo"),
      std::unique_ptr<FileCredentialStore> fallback = std::make_unique<FileCredentialStore>());

  // Reads the Secret Service first; the file when it has no entry or does not answer.
  QCoro::Task<std::optional<QString>> read(QString name) override;
  // Writes to the Secret Service (and drops an older copy from the file); to the file when the
  // service does not answer.
  QCoro::Task<bool> write(QString name, QString value) override;

  // How long a keychain call may take before it counts as not answering.
  std::chrono::milliseconds keychainTimeout{std::chrono::seconds(10)};

 private:
  QString service_;
  std::unique_ptr<FileCredentialStore> fallback_;
};

}  // namespace parlivo
