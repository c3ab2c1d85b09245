// The recognition configuration's file, "asr.json": the search for it, the local document (the
// file, or the built-in default that the caller gives), a fresh remote configuration over it
// except for the user's language settings, and the writes. Nothing is cached: every load reads
// the file again. The providers' parts of the document and the provider choice are the
// recognition configuration's (asr/asr_config.h).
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

#include <QString>
#include <optional>
#include <stdexcept>

#include "config/config_json.h"
#include "config/language_settings.h"

// The folder the search takes for the executable's when it is not empty. The library defines
// no way to set it: only a test program defines this function (app/testing/config_fixture.cpp);
// elsewhere the weak reference is null and the search starts at the executable's own folder.
extern "C" QString* parlivo_test_executable_dir() __attribute__((weak));

namespace parlivo {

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

class AsrConfigFile {
 public:
  // The local document and where it came from.
  struct Local {
    Json document;
    QString path;    // the file found; empty: none, the built-in default
    QString unread;  // why the file found could not be read (the document is then the default)
  };

  // $XDG_CONFIG_HOME/Parlivo/asr.json (default ~/.config/Parlivo/asr.json); empty without a home.
  static QString userConfigFile();
  static std::optional<QString> find();
  // The file's document, or `builtin` when there is none or it cannot be read.
  static Local readLocal(const Json& builtin);
  // A non-empty remote document over the local one, keeping the local language settings.
  static Json merged(const Json& local, const std::optional<Json>& remote);
  // The part of the built-in default that is no provider's: the language-model section.
  static Json builtinCommon();
  // Writes the document as it is (indented by two spaces, in its own member order, mode 0600) to
  // the file the search finds, else to the user's own file, whose folder is made (mode 0700)
  // when missing. A symbolic link keeps pointing where it did: its target is written. Throws
  // ConfigWriteError.
  static void save(const Json& document);
  // The settings panel's save: the settings go into the language section of the local document
  // only (the file's own content, or `builtin` when there is no file), so that neither the
  // remote configuration nor a key from the environment is ever written. "languageHints" and
  // "speakerCount" get [] and 0 when missing. Throws ConfigTypeError (a language section that is
  // not an object; nothing is written) or ConfigWriteError (also when the file found could not
  // be read: the default is never written over it).
  static void saveLanguageSettings(const LanguageSettings& settings, const Json& builtin);
};

}  // namespace parlivo
