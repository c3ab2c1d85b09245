// The errors of outbound HTTP: a request that could not be carried out (connection, TLS,
// time-out), an answer whose status the caller refuses, and an answer or address of the wrong
// form.
#pragma once

#include <QString>
#include <stdexcept>

namespace parlivo {

class NetworkError : public std::runtime_error {
 public:
  explicit NetworkError(const QString& message, bool timedOut = false)
      : std::runtime_error(message.toStdString()), timedOut_(timedOut) {}
  bool timedOut() const { return timedOut_; }

 private:
  bool timedOut_;
};

class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace parlivo
