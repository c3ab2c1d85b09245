// In-process method channels between the interface and the host. A channel has a name and two
// ends; a call made at one end goes to the handler that the other end installed. Values are
// null, bool, qint64, double, QString, QVariantList and QVariantMap. Everything runs on the GUI
// thread; a handler may answer later through the reply it was given (once).
// The messenger is built in app/src/channel/; the host's handlers are in host/src/channels/.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace parlivo {

// One answer of a channel call: a value, "not implemented" (no handler, or the handler does not
// know the method), or an error with its message.
struct MethodResult {
  enum class Kind { Success, NotImplemented, Error };
  Kind kind = Kind::NotImplemented;
  QVariant value;  // meaningful for Success; a null QVariant is "nothing"
  QString error;   // meaningful for Error

  static MethodResult success(QVariant v = {}) { return {Kind::Success, std::move(v), {}}; }
  static MethodResult notImplemented() { return {Kind::NotImplemented, {}, {}}; }
  static MethodResult failure(QString message) { return {Kind::Error, {}, std::move(message)}; }
  bool isSuccess() const { return kind == Kind::Success; }
};

using MethodReply = std::function<void(MethodResult)>;
using MethodHandler = std::function<void(const QString& method, const QVariant& args, MethodReply reply)>;

enum class ChannelEnd { Interface, Host };

class MethodChannel {
 public:
  MethodChannel(QString name, ChannelEnd end = ChannelEnd::Interface);

  const QString& name() const { return name_; }

  // Installs (or, with an empty function, removes) this end's handler.
  void setHandler(MethodHandler handler) const;

  // Calls the other end. The reply comes later on the event loop, never inside this call; with
  // no handler at the other end it is "not implemented", and when the handler throws it is an
  // error with the exception's message.
  void invoke(const QString& method, const QVariant& args, MethodReply reply) const;
  QCoro::Task<MethodResult> invoke(QString method, QVariant args = {}) const;

 private:
  QString name_;
  ChannelEnd end_;
};

// Removes every handler of every channel (tests).
void resetMethodChannels();

}  // namespace parlivo
