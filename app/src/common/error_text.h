// The message of a caught exception, for log lines and answers: what() of a std::exception,
// "unknown error" for anything else.
#pragma once

#include <QString>
#include <exception>

namespace parlivo {

QString errorText(const std::exception_ptr& error);

}  // namespace parlivo
