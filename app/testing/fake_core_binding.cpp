/*
 * A call is logged, its sink kept, and its answer settled at once from the script: the function's
 * one-time queue first, then its standing handler, then null. The answer goes to the application's
 * event queue or, for a held function, into a list that release later empties into that same
 * queue. Events and stream ends pushed by a test skip the queue and reach the sink inside the
 * pushing call.
 */
#include "fake_core_binding.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace parlivo::testing {

void FakeCoreBinding::reply(const QString& function, json value) {
  // The handler owns the value and copies it at each call, so it can answer repeatedly.
  standing_[function] = [v = std::move(value)](const json&) { return FakeReply::value_(v); };
}

void FakeCoreBinding::fail(const QString& function, const QString& report) {
  standing_[function] = [report](const json&) { return FakeReply::error(report); };
}

void FakeCoreBinding::handle(const QString& function, Handler handler) { standing_[function] = std::move(handler); }

void FakeCoreBinding::replyOnce(const QString& function, json value) {
  // Shares one queue with failOnce, so one-time values and errors come out in the order they were
  // scripted.
  once_[function].push_back(FakeReply::value_(std::move(value)));
}

void FakeCoreBinding::failOnce(const QString& function, const QString& report) {
  once_[function].push_back(FakeReply::error(report));
}

void FakeCoreBinding::hold(const QString& function) {
  if (!holding_.contains(function)) holding_ << function;
}

void FakeCoreBinding::release(const QString& function) {
  // The hold ends before the queue is drained, so later calls deliver normally; the released
  // replies still reach their callbacks in a later event-loop turn, in call order.
  holding_.removeAll(function);
  auto queue = std::move(held_[function]);
  held_.remove(function);
  for (auto& h : queue) deliver(std::move(h.reply), std::move(h.answer));
}

QStringList FakeCoreBinding::callNames() const {
  QStringList names;
  for (const auto& c : calls_) names << c.function;
  return names;
}

int FakeCoreBinding::count(const QString& function) const {
  int n = 0;
  for (const auto& c : calls_) n += c.function == function ? 1 : 0;
  return n;
}

QList<json> FakeCoreBinding::argsOf(const QString& function) const {
  QList<json> out;
  for (const auto& c : calls_)
    if (c.function == function) out << c.args;
  return out;
}

int FakeCoreBinding::sinkCount(const QString& function) const { return int(sinks_.value(function).size()); }

std::shared_ptr<CoreSink> FakeCoreBinding::sink(const QString& function, int index) const {
  const auto list = sinks_.value(function);
  if (list.isEmpty()) return nullptr;
  // With three sinks, -1 becomes 2; an index past the end gives null, which makes emitEvent and
  // endStream do nothing.
  if (index < 0) index = int(list.size()) - 1;
  return index < list.size() ? list[index] : nullptr;
}

void FakeCoreBinding::emitEvent(const QString& function, const json& event, int index) {
  if (auto s = sink(function, index)) s->onEvent(QByteArray::fromStdString(event.dump()));
}

void FakeCoreBinding::emitLine(const QString& function, const QString& line, int index) {
  emitEvent(function, json(line.toStdString()), index);
}

void FakeCoreBinding::endStream(const QString& function, int index) {
  if (auto s = sink(function, index)) s->onEnd();
}

FakeReply FakeCoreBinding::answerFor(const QString& function, const json& args) {
  auto it = once_.find(function);
  // A used-up queue stays in the hash, so finding one is not enough.
  if (it != once_.end() && !it->empty()) {
    FakeReply r = std::move(it->front());
    it->pop_front();
    return r;
  }
  if (auto h = standing_.constFind(function); h != standing_.constEnd()) return (*h)(args);
  return FakeReply::value_(nullptr);
}

void FakeCoreBinding::deliver(CoreReply reply, FakeReply answer) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [reply = std::move(reply), answer = std::move(answer)] {
        if (!reply) return;
        if (answer.ok)
          reply(true, QByteArray::fromStdString(answer.value.dump()));
        else
          reply(false, answer.report.toUtf8());
      },
      Qt::QueuedConnection);
}

void FakeCoreBinding::call(const char* name, const QByteArray& argsJson, CoreReply reply,
                           std::shared_ptr<CoreSink> sink) {
  const QString function = QString::fromLatin1(name);
  // With exceptions off, malformed JSON gives a discarded value instead of throwing; the raw text
  // is logged beside it.
  json args = json::parse(argsJson.constData(), argsJson.constData() + argsJson.size(), nullptr, false);
  calls_.append({function, args, argsJson});
  if (sink) sinks_[function].append(sink);
  // Chosen before the hold is checked, so scripting the function again while a reply is held does
  // not change that reply.
  FakeReply answer = answerFor(function, args);
  if (holding_.contains(function)) {
    held_[function].push_back({std::move(reply), std::move(answer)});
    return;
  }
  deliver(std::move(reply), std::move(answer));
}

}  // namespace parlivo::testing
