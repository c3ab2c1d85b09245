// The transport under the core client: one call by function name with JSON arguments, one
// reply, and for streaming functions the events of a sink. Replies and events are delivered on
// the GUI thread, always after the call has returned. NativeCoreBinding talks to the loaded
// core library; FakeCoreBinding (app/testing/) is scripted by tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

namespace parlivo {

// A failed core call. `report` is the core's full error report; `what()` its top message.
class CoreError : public std::runtime_error {
 public:
  explicit CoreError(const QString& report);
  const QString& report() const { return report_; }
  QString message() const { return QString::fromUtf8(what()); }

 private:
  QString report_;
};

// The receiving end of a core event sink, on the GUI thread.
class CoreSink {
 public:
  virtual ~CoreSink() = default;
  virtual void onEvent(const QByteArray& json) = 0;
  virtual void onEnd() = 0;
  // How long an event may wait to be delivered together with those after it, in ms; 0: each
  // at once. Events keep their order, and the end comes after all of them.
  virtual int gatherMs() const { return 0; }
};

using CoreReply = std::function<void(bool ok, const QByteArray& text)>;

class CoreBinding {
 public:
  virtual ~CoreBinding() = default;
  // `function` is a name of the core's table (ASCII, alive while the program runs). `argsJson`
  // is a JSON array. `sink` is given for functions whose last argument is an event sink; the
  // binding keeps it until the core drops the sink.
  virtual void call(const char* function, const QByteArray& argsJson, CoreReply reply,
                    std::shared_ptr<CoreSink> sink = nullptr) = 0;
  // For the last call of a program that is ending, when the event loop runs no more: calls and
  // waits on this thread for the reply, at most `timeoutMs`. True when it came and was a success.
  // By default: the call, without waiting.
  virtual bool callAndWait(const char* function, const QByteArray& argsJson, int timeoutMs) {
    (void)timeoutMs;
    call(function, argsJson, [](bool, const QByteArray&) {});
    return true;
  }
};

}  // namespace parlivo
