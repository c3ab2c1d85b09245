// A scripted core for the interface's tests: replies per function (a value, an error, or a
// handler), a log of every call with its arguments, and the sinks of stream calls, into which a
// test pushes events. Replies come on a later turn of the event loop, as from the real core;
// a held function keeps its replies until released.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "core_client/core_binding.h"

namespace parlivo::testing {

using nlohmann::json;

struct FakeReply {
  bool ok = true;
  json value;      // the result when ok
  QString report;  // the error report otherwise

  static FakeReply value_(json v) { return {true, std::move(v), {}}; }
  static FakeReply error(QString report) { return {false, nullptr, std::move(report)}; }
};

class FakeCoreBinding final : public CoreBinding {
 public:
  struct Call {
    QString function;
    json args;
    QByteArray text;  // the arguments as sent
  };
  using Handler = std::function<FakeReply(const json& args)>;

  // Every later call of `function` answers this (a call nobody scripted answers null).
  void reply(const QString& function, json value);
  void fail(const QString& function, const QString& report);
  void handle(const QString& function, Handler handler);
  // The next call only; taken before the standing reply.
  void replyOnce(const QString& function, json value);
  void failOnce(const QString& function, const QString& report);

  // Replies of a held function wait until release (in call order).
  void hold(const QString& function);
  void release(const QString& function);

  const QList<Call>& calls() const { return calls_; }
  QStringList callNames() const;
  int count(const QString& function) const;
  QList<json> argsOf(const QString& function) const;
  void clearCalls() { calls_.clear(); }

  // Sinks of stream calls in call order; index -1 = the latest of that function.
  int sinkCount(const QString& function) const;
  std::shared_ptr<CoreSink> sink(const QString& function, int index = -1) const;
  // Delivers an event (JSON) / the end to a stream now, as the core's sink would.
  void emitEvent(const QString& function, const json& event, int index = -1);
  void emitLine(const QString& function, const QString& line, int index = -1);
  void endStream(const QString& function, int index = -1);

  void call(const char* function, const QByteArray& argsJson, CoreReply reply,
            std::shared_ptr<CoreSink> sink = nullptr) override;

 private:
  struct Held {
    CoreReply reply;
    FakeReply answer;
  };
  FakeReply answerFor(const QString& function, const json& args);
  static void deliver(CoreReply reply, FakeReply answer);

  QList<Call> calls_;
  QHash<QString, Handler> standing_;
  QHash<QString, std::deque<FakeReply>> once_;
  QHash<QString, std::deque<Held>> held_;
  QStringList holding_;
  QHash<QString, QList<std::shared_ptr<CoreSink>>> sinks_;
};

}  // namespace parlivo::testing
