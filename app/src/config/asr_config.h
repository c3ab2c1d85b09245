// The recognition configuration: which provider a live session uses and its start record, built
// anew at every load from one JSON document ("asr.json" found by the search below, else the
// built-in default), replaced by a fresh remote configuration except for the user's language
// settings, with a Qwen section that the environment can add. Nothing is cached: every load
// reads the file again.
//
// The file search, in order: $ORVELLE_ASR_CONFIG; the user's own file (userConfigFile);
// "config/asr.json" and "app/config/asr.json" in the working directory; the same two inside the
// executable's directory and each of its parents, 12 directories in all. A file that is not the
// user's (or root's), that anyone can write, or root's that its group can write, is skipped with
// a diagnostic line, as if absent; the user's own file that its group can write (a mask of 002
// makes such files) is read, with a warning line. A file is read whole only up to 2 MiB, with
// objects of at most 10,000 members. A save writes the file the search finds, else the user's
// own file, but never over a file that stands there unread: one the search skipped, or the
// file found when it could not be read (the save is then refused, naming it).
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "async/clock.h"
#include "core_client/records.h"
#include "config/config_json.h"

// The folder the search takes for the executable's when it is not empty. The library defines
// no way to set it: only a test program defines this function (app/testing/config_fixture.cpp);
// elsewhere the weak reference is null and the search starts at the executable's own folder.
extern "C" QString* parlivo_test_executable_dir() __attribute__((weak));

namespace parlivo {

enum class AsrProvider { tingwu, qwen, generic };

// A save of the configuration that did not reach the disk; `path` is the file it was meant for
// (empty when there was none). `unread`: the save was refused because that file stands there
// and was not read; it is left as it is.
class ConfigWriteError : public std::runtime_error {
 public:
  explicit ConfigWriteError(const QString& message, QString path = {}, bool unread = false)
      : std::runtime_error(message.toStdString()), path_(std::move(path)), unread_(unread) {}
  const QString& path() const { return path_; }
  bool unread() const { return unread_; }

 private:
  QString path_;
  bool unread_;
};

// The settings panel's recognition and translation settings ("tingwu" section).
struct TingwuLanguageSettings {
  QString sourceLanguage;
  QString translationTarget;  // empty: no translation
  qint64 outputLevel = 2;
  bool diarizationEnabled = false;
};

struct AsrConfig {
  AsrProvider provider = AsrProvider::generic;
  std::optional<TingwuStartConfig> tingwu;  // only for `tingwu`
  std::optional<QwenStartConfig> qwen;      // only for `qwen`
  QString url;                              // generic provider's address
  QString token;                            // generic provider's token

  // The merged document and the provider choice. Throws ConfigTypeError on a member of the
  // wrong JSON type.
  static AsrConfig load(const Clock& clock = systemClock());
  // The merged document: local (or built-in), a fresh remote one over it, the Qwen environment.
  static Json loadRaw(const Clock& clock = systemClock());
  // load() with the files read and parsed on a worker thread, for the reads at start-up; the
  // merge and the choice run on the caller's thread.
  static QCoro::Task<AsrConfig> loadInBackground(const Clock& clock = systemClock());
  // Writes the document as it is (indented by two spaces, in its own member order, mode 0600) to
  // the file the search finds, else to the user's own file, whose folder is made (mode 0700)
  // when missing. A symbolic link keeps pointing where it did: its target is written. Throws
  // ConfigWriteError.
  static void saveRaw(const Json& document);
  // The settings panel's save: the settings go into the "tingwu" section of the local document
  // only (the file's own content, or the built-in default when there is no file), so that
  // neither the remote configuration nor a key from the environment is ever written.
  // "languageHints" and "speakerCount" get [] and 0 when missing. Throws ConfigTypeError (a
  // "tingwu" that is not an object; nothing is written) or ConfigWriteError (also when the file
  // found could not be read: the default is never written over it).
  static void saveLocal(const TingwuLanguageSettings& settings);

  // $XDG_CONFIG_HOME/Parlivo/asr.json (default ~/.config/Parlivo/asr.json); empty without a home.
  static QString userConfigFile();
  static std::optional<QString> _findConfigFile();
  static Json _loadLocal();
  static Json _builtin();
  static void _injectEnvQwen(Json& document);
  static AsrConfig _fromJson(const Json& document);

  static inline const QString kDefaultQwenUrl = QStringLiteral("wss://dashscope.aliyuncs.com/api-ws/v1/inference");
  static inline const QString kDefaultQwenModel = QStringLiteral("qwen-audio-3.1-asr-flash-streaming");
};

}  // namespace parlivo
