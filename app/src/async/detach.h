// Starting work that nobody awaits: the task runs on, and an error it ends with is logged
// instead of lost.
#pragma once

#include <QDebug>
#include <QString>
#include <exception>

#include <qcoro/qcorotask.h>

namespace parlivo {

template <typename T>
void detach(QCoro::Task<T>&& task, const char* what) {
  auto wrapper = [](QCoro::Task<T> t, const char* label) -> QCoro::Task<> {
    try {
      co_await t;
    } catch (const std::exception& e) {
      qWarning().noquote() << label << "failed:" << e.what();
    } catch (...) {
      qWarning().noquote() << label << "failed";
    }
  };
  wrapper(std::move(task), what);
}

}  // namespace parlivo
