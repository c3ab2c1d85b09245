/*
 * Rethrows the stored exception to sort it by type; the pointer must not be null.
 */
#include "common/error_text.h"

namespace parlivo {

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace parlivo
