#include "parlivo/method_channel.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>

namespace parlivo {
namespace {

struct Ends {
  MethodHandler interfaceHandler;
  MethodHandler hostHandler;
};

// The process's channels by name. GUI thread only.
QHash<QString, Ends>& registry() {
  static QHash<QString, Ends> channels;
  return channels;
}

template <typename Fn>
void later(Fn&& fn) {
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Built in a local of the calling coroutine: GCC 12 destroys a temporary awaiter inside a
// co_await expression twice.
struct InvokeAwaiter {
  InvokeAwaiter(const MethodChannel& c, QString m, QVariant a) : channel(c), method(std::move(m)), args(std::move(a)) {}
  const MethodChannel& channel;
  QString method;
  QVariant args;
  MethodResult result;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    channel.invoke(method, args, [this, h](MethodResult r) {
      result = std::move(r);
      h.resume();
    });
  }
  MethodResult await_resume() { return std::move(result); }
};

}  // namespace

MethodChannel::MethodChannel(QString name, ChannelEnd end) : name_(std::move(name)), end_(end) {}

void MethodChannel::setHandler(MethodHandler handler) const {
  Ends& ends = registry()[name_];
  (end_ == ChannelEnd::Interface ? ends.interfaceHandler : ends.hostHandler) = std::move(handler);
}

void MethodChannel::invoke(const QString& method, const QVariant& args, MethodReply reply) const {
  const QString name = name_;
  const ChannelEnd target = end_ == ChannelEnd::Interface ? ChannelEnd::Host : ChannelEnd::Interface;
  // The handler runs on a later turn of the event loop, as a message between the two sides would.
  later([name, target, method, args, reply = std::move(reply)]() mutable {
    auto once = std::make_shared<bool>(false);
    MethodReply answer = [once, reply](MethodResult r) {
      if (*once) return;
      *once = true;
      later([reply, r = std::move(r)] {
        if (reply) reply(r);
      });
    };
    MethodHandler handler;
    auto it = registry().constFind(name);
    if (it != registry().constEnd()) handler = target == ChannelEnd::Interface ? it->interfaceHandler : it->hostHandler;
    if (!handler) {
      answer(MethodResult::notImplemented());
      return;
    }
    try {
      handler(method, args, answer);
    } catch (const std::exception& e) {
      answer(MethodResult::failure(QString::fromUtf8(e.what())));
    } catch (...) {
      answer(MethodResult::failure(QStringLiteral("%1 on channel %2 failed").arg(method, name)));
    }
  });
}

QCoro::Task<MethodResult> MethodChannel::invoke(QString method, QVariant args) const {
  // A local: GCC 12 destroys a temporary awaiter of a co_await expression twice.
  InvokeAwaiter awaiter(*this, std::move(method), std::move(args));
  co_return co_await awaiter;
}

void resetMethodChannels() { registry().clear(); }

}  // namespace parlivo
