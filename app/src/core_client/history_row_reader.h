// The lines of a stored session, read from the core's reply text in one pass. A long meeting's
// reply runs to megabytes and is read on the GUI thread: no tree of it is built.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <stdexcept>

#include "core_client/records.h"

namespace parlivo::codec {

// The reply text is not JSON.
struct NotJson : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The rows of `text`, a JSON list of records. Decoding is as strict as the record decoders':
// every member present and of its type (std::invalid_argument naming the member otherwise).
QList<HistoryRow> readHistoryRows(QByteArrayView text);

}  // namespace parlivo::codec
