// The language-model client's one error: its message is meant for the user and shown as it is.
#pragma once

#include <QString>
#include <stdexcept>

namespace parlivo {

class LlmException : public std::runtime_error {
 public:
  explicit LlmException(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

}  // namespace parlivo
