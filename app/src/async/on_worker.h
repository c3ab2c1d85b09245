// Work that blocks (reading files) run on a thread of Qt's global pool, awaited on the caller's
// thread. The work must touch nothing that the caller's thread owns.
#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>

namespace parlivo {

template <typename T>
QCoro::Task<T> onWorker(std::function<T()> work) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
    try {
      promise->addResult(work());
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  co_return co_await future;
}

}  // namespace parlivo
