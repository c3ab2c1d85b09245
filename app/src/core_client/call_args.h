// The arguments of one core call as the JSON array text the bridge takes, in declaration order:
// numbers, texts, "selfSpeaker" / "others" for a channel, null for an absent optional, and the
// records of the calls as objects. Every call of the core client, and every provider's start
// call (asr_<name>/), writes its arguments here, so this file is the one place that knows how an
// argument looks on the bridge. The text is written as it comes (no tree is built):
// `save_transcript` goes out for every line.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <concepts>
#include <optional>
#include <type_traits>

#include "core_client/records.h"

namespace parlivo {

class CallArgs {
 public:
  CallArgs();

  template <std::integral T>
    requires(!std::same_as<T, bool>)
  CallArgs& operator<<(T n) {
    if constexpr (std::is_signed_v<T>)
      return integer(qint64(n));
    else
      return unsignedInteger(quint64(n));
  }
  CallArgs& operator<<(bool b);
  CallArgs& operator<<(const char*) = delete;  // a text is a QString, never a flag
  CallArgs& operator<<(SpeakerTag t);
  CallArgs& operator<<(const QString& s);
  CallArgs& operator<<(const std::optional<QString>& s);
  CallArgs& operator<<(const QStringList& list);
  CallArgs& operator<<(const HotwordSyncConfig& c);
  CallArgs& operator<<(const Hotword& h);
  CallArgs& operator<<(const QList<Hotword>& list);
  // A record of another folder (a provider's start record): `writeRecord(CallArgs&, const R&)`,
  // declared beside R, writes its members with `member`, in the order of their names.
  template <typename R>
    requires requires(CallArgs& args, const R& r) { writeRecord(args, r); }
  CallArgs& operator<<(const R& record) {
    open('{');
    writeRecord(*this, record);
    close('}');
    return *this;
  }
  // The name of a record's next member; its value follows with <<.
  CallArgs& member(const char* name) { return this->name(name); }

  // The text; the encoder is spent.
  QByteArray done() &&;

 private:
  CallArgs& integer(qint64 n);
  CallArgs& unsignedInteger(quint64 n);
  // The separator before the next value, unless it opens a list or object or follows a name.
  void comma();
  // The name of an object's next member.
  CallArgs& name(const char* member);
  void open(char bracket);
  void close(char bracket);
  QByteArray out_;
};

// The text of a call's arguments, in the order given.
template <typename... Values>
QByteArray callArgs(const Values&... values) {
  CallArgs args;
  (args << ... << values);
  return std::move(args).done();
}

}  // namespace parlivo
